(function () {
  "use strict";

  // ---- session and page state ----

  // The window opens the page with the session token in "t"; it never leaves this scope.
  const TOKEN = new URLSearchParams(window.location.search).get("t") || "";

  let current = null; // player item: { id, title, sub, src }
  let playedFrom = null; // the list (catalogue, library or queue) whose row started the current track
  let seeking = false;
  let savedIds = new Set();
  // Saves waiting or under way, by track id (see "saving" below).
  const saving = new Map();
  let autoSave = false;
  const queue = [];
  const browse = { offset: 0, busy: false };
  let searchTimer = null;
  let toastTimer = null;
  // Settings writes run one after another, so a later write always reads what the earlier one stored.
  let settingsChain = Promise.resolve();

  const $ = (id) => document.getElementById(id);
  const audio = $("pl-audio");
  const player = $("player");
  const plToggle = $("pl-toggle");
  const plTitle = $("pl-title");
  const plSub = $("pl-sub");
  const plCur = $("pl-cur");
  const plSeek = $("pl-seek");
  const plDur = $("pl-dur");
  const plSave = $("pl-save");
  const plSaveText = $("pl-save-text");
  const plVol = $("pl-vol");
  const toastEl = $("toast");
  const announceEl = $("announce");
  const engineStatus = $("engine-status");
  const engineText = $("engine-text");
  const genForm = $("gen-form");
  const genSubmit = $("gen-submit");
  const genreSelect = $("genre-select");
  const queueCount = $("queue-count");
  const queueEmpty = $("queue-empty");
  const queueList = $("queue-list");
  const browseQ = $("browse-q");
  const browseGenre = $("browse-genre");
  const browseSort = $("browse-sort");
  const browseTotal = $("browse-total");
  const browseList = $("browse-list");
  const browseMore = $("browse-more");
  const libDir = $("lib-dir");
  const libReveal = $("lib-reveal");
  const libRefresh = $("lib-refresh");
  const libView = $("view-library");
  const libList = $("lib-list");
  const libEmpty = $("lib-empty");
  const libAway = $("lib-away");
  const libFilter = $("lib-filter");
  const libNoMatch = $("lib-nomatch");
  const setDir = $("set-dir");
  const setChoose = $("set-choose");
  const setAutosave = $("set-autosave");
  const setCheck = $("set-check");
  const setSave = $("set-save");
  const setStatus = $("set-status");
  const aboutList = $("about-list");
  const updateBox = $("update-box");
  const plLyrics = $("pl-lyrics");
  const lyricsPanel = $("lyrics-panel");
  const lyricsHeading = $("lyrics-heading");
  const lyricsTrack = $("lyrics-track");
  const lyricsStyle = $("lyrics-style");
  const lyricsBody = $("lyrics-body");
  const lyricsClose = $("lyrics-close");

  const ICONS =
    '<svg class="ico-play" viewBox="0 0 24 24" aria-hidden="true" focusable="false"><path d="M8 5v14l11-7z"/></svg>' +
    '<svg class="ico-pause" viewBox="0 0 24 24" aria-hidden="true" focusable="false"><path d="M6 5h4v14H6zM14 5h4v14h-4z"/></svg>';

  function noop() {}

  function text(v) {
    return v === null || v === undefined ? "" : String(v);
  }

  function present(v) {
    return text(v) !== "";
  }

  // ---- requests ----

  // Every route reports failure in the "error" key, so the status code is never looked at; only a
  // request that gets no reply at all rejects.
  // opts.piecewise reads the body as it arrives, letting the page run between pieces: a large reply
  // then never holds the page for long.
  function request(path, opts) {
    const o = opts || {};
    return requestReply(path, o).then((res) => (o.piecewise && res.body ? bodyInPieces(res.body) : res.text()).catch(() => ""));
  }

  function requestReply(path, opts) {
    const o = opts || {};
    const headers = Object.assign({ "X-VT-Token": TOKEN }, o.headers || {});
    return fetch(path, { method: o.method || "GET", headers: headers, body: o.body });
  }

  // Pieces are decoded a slice at a time, and the page gets a turn whenever 8 ms have gone by.
  function bodyInPieces(stream) {
    const SLICE = 65536;
    const reader = stream.getReader();
    const decoder = new TextDecoder();
    const parts = [];
    let since = performance.now();
    const eat = (bytes, at) => {
      if (at >= bytes.length) return reader.read().then((piece) => (piece.done ? parts.join("") + decoder.decode() : eat(piece.value, 0)));
      parts.push(decoder.decode(bytes.subarray(at, at + SLICE), { stream: true }));
      if (performance.now() - since < 8) return eat(bytes, at + SLICE);
      return new Promise((go) => setTimeout(go, 0)).then(() => {
        since = performance.now();
        return eat(bytes, at + SLICE);
      });
    };
    return eat(new Uint8Array(0), 0);
  }

  function replyObject(body) {
    try {
      const v = JSON.parse(body);
      return v !== null && typeof v === "object" ? v : {};
    } catch (e) {
      return {};
    }
  }

  function native(path, opts) {
    return request(path, opts).then(replyObject);
  }

  // The bridge forwards /api/ to the service and drops the token header on the way.
  const api = native;

  // ---- helpers ----

  // Screen readers read what is added to the live region; each message goes in as a new text node, so a
  // message repeated is read again.
  function announce(msg) {
    announceEl.replaceChildren(document.createTextNode(text(msg)));
  }

  function toast(msg, isErr) {
    announce(msg);
    toastEl.textContent = text(msg);
    toastEl.className = isErr ? "toast err" : "toast";
    toastEl.hidden = false;
    clearTimeout(toastTimer);
    toastTimer = setTimeout(hideToast, 3200);
  }

  function hideToast() {
    clearTimeout(toastTimer);
    toastEl.hidden = true;
  }

  function fmt(s) {
    if (typeof s !== "number" || !Number.isFinite(s) || s <= 0) return "0:00";
    const m = Math.floor(s / 60);
    const sec = Math.floor(s % 60);
    return m + ":" + (sec < 10 ? "0" : "") + sec;
  }

  // A time as a screen reader should say it: "1 minute 5 seconds", whole seconds as fmt shows them.
  function spoken(s) {
    const whole = typeof s === "number" && Number.isFinite(s) && s > 0 ? Math.floor(s) : 0;
    const part = (n, unit) => (n ? [n + " " + unit + (n === 1 ? "" : "s")] : []);
    return part(Math.floor(whole / 60), "minute").concat(part(whole % 60, "second")).join(" ") || "0 seconds";
  }

  function esc(v) {
    if (v === null || v === undefined) return "";
    return String(v)
      .replace(/&/g, "&amp;")
      .replace(/</g, "&lt;")
      .replace(/>/g, "&gt;")
      .replace(/"/g, "&quot;");
  }

  function errorText(e) {
    return e && e.message ? e.message : text(e);
  }

  // ---- tabs ----

  const tabs = document.querySelectorAll(".tab");
  const views = document.querySelectorAll(".panel-view");

  tabs.forEach((tab) => {
    tab.addEventListener("click", () => {
      const name = tab.dataset.tab;
      tabs.forEach((t) => {
        t.classList.toggle("is-active", t === tab);
        if (t === tab) t.setAttribute("aria-current", "page");
        else t.removeAttribute("aria-current");
      });
      views.forEach((v) => v.classList.toggle("is-active", v.id === "view-" + name));
      if (name === "browse" && !browseList.querySelector(".trk")) loadBrowse(true);
      if (name === "library") {
        showLibrary();
        loadLibrary();
      }
    });
  });

  // ---- player ----

  function isPlaying() {
    return !audio.paused;
  }

  function play(item) {
    if (current && current.id === item.id && isPlaying()) {
      audio.pause();
      return;
    }
    if (!current || current.id !== item.id) {
      current = { id: text(item.id), title: text(item.title), sub: text(item.sub), src: text(item.src) };
      audio.src = current.src;
      plTitle.textContent = current.title;
      plSub.textContent = current.sub;
      player.hidden = false;
      markRows();
      showPlayerSaving();
      showInMediaSession();
      showPlayerLyrics();
    }
    audio.play().catch((e) => toast("Playback failed: " + errorText(e), true));
  }

  // Touches only the rows that carry the mark or should, however long the lists are.
  function markRows() {
    const id = current && isPlaying() ? current.id : null;
    document.querySelectorAll(".trk.is-playing").forEach((row) => {
      if (row.dataset.id !== id) row.classList.remove("is-playing");
    });
    if (id !== null) document.querySelectorAll('.trk[data-id="' + CSS.escape(id) + '"]').forEach((row) => row.classList.add("is-playing"));
  }

  function onPlayState() {
    player.classList.toggle("is-playing", isPlaying());
    markRows();
    if (media) media.playbackState = isPlaying() ? "playing" : "paused";
  }

  audio.addEventListener("play", onPlayState);
  audio.addEventListener("playing", onPlayState);
  audio.addEventListener("pause", onPlayState);

  // WebKitGTK learns an MP3's length only some time after its metadata, and may not say so by an event
  // until the track ends: the duration shown follows every change of it and is checked at each time
  // update.
  function showDuration() {
    const shown = fmt(audio.duration);
    if (plDur.textContent !== shown) plDur.textContent = shown;
    if (!seeking) sayPosition(audio.currentTime);
  }

  // The seek slider tells screen readers the time it stands at, in words; set only when the words change
  // (once a second while playing), not at every time update.
  function sayPosition(at) {
    const words = spoken(at) + " of " + spoken(audio.duration);
    if (plSeek.getAttribute("aria-valuetext") !== words) plSeek.setAttribute("aria-valuetext", words);
  }

  function showVolume(v) {
    plVol.setAttribute("aria-valuetext", Math.round(v) + " percent");
  }
  audio.addEventListener("loadedmetadata", showDuration);
  audio.addEventListener("durationchange", showDuration);

  audio.addEventListener("timeupdate", () => {
    showDuration();
    if (seeking) return;
    plCur.textContent = fmt(audio.currentTime);
    sayPosition(audio.currentTime);
    const d = audio.duration;
    if (d) plSeek.value = String(Math.round((audio.currentTime / d) * 1000));
  });

  audio.addEventListener("error", () => {
    if (audio.getAttribute("src")) toast("Could not load that track — check the connection.", true);
  });

  plToggle.addEventListener("click", () => {
    if (!current) return;
    if (audio.paused) audio.play().catch(noop);
    else audio.pause();
  });

  plSeek.addEventListener("input", () => {
    seeking = true;
    sayPosition((Number(plSeek.value) / 1000) * audio.duration);
  });

  plSeek.addEventListener("change", () => {
    seeking = false;
    const d = audio.duration;
    if (d && Number.isFinite(d)) audio.currentTime = (Number(plSeek.value) / 1000) * d;
  });

  plVol.addEventListener("input", () => {
    const v = Number(plVol.value);
    audio.volume = v / 100;
    showVolume(v);
    saveSettings({ volume: Math.round(v) }, true).catch(noop);
  });

  plSave.addEventListener("click", () => {
    if (current) saveOrCancel(current.id, current.title, current.sub, "");
  });

  // ---- the desktop's media controls ----

  // The web engine hands what is declared here to the desktop (over MPRIS on Linux, to the system media
  // overlay on Windows), so media keys and the system's controls drive the player as its own buttons do.
  const media = "mediaSession" in navigator && typeof MediaMetadata === "function" ? navigator.mediaSession : null;
  const SEEK_STEP = 10; // seconds, when the desktop names no step of its own
  // The brand mark, inline: the page loads nothing from elsewhere.
  const MARK_SVG = "data:image/svg+xml," + encodeURIComponent(new XMLSerializer().serializeToString(document.querySelector(".brand .mark")));
  const ARTWORK = [{ src: MARK_SVG, sizes: "64x64", type: "image/svg+xml" }];
  // Some system overlays show only bitmaps: the mark is also drawn once into a PNG, listed first.
  if (media) drawMarkPng(256).then((png) => {
    ARTWORK.unshift({ src: png, sizes: "256x256", type: "image/png" });
    showInMediaSession();
  }, noop);

  function drawMarkPng(size) {
    return new Promise((resolve, reject) => {
      const img = new Image();
      img.onload = () => {
        const canvas = document.createElement("canvas");
        canvas.width = canvas.height = size;
        const g = canvas.getContext("2d");
        g.fillStyle = "#06090f";
        g.fillRect(0, 0, size, size);
        g.drawImage(img, 0, 0, size, size);
        try {
          resolve(canvas.toDataURL("image/png"));
        } catch (e) {
          reject(e);
        }
      };
      img.onerror = reject;
      img.src = MARK_SVG;
    });
  }

  function showInMediaSession() {
    if (!media || !current) return;
    media.metadata = new MediaMetadata({ title: current.title, artist: current.sub, album: "Veltrino", artwork: ARTWORK });
  }

  function showPosition() {
    const d = audio.duration;
    if (!media || !media.setPositionState || !(d > 0) || !Number.isFinite(d)) return;
    try {
      media.setPositionState({ duration: d, playbackRate: audio.playbackRate || 1, position: Math.min(Math.max(audio.currentTime, 0), d) });
    } catch {
      // an engine that refuses the values keeps the position it had
    }
  }

  function seekTo(seconds) {
    const d = audio.duration;
    if (!current || !Number.isFinite(seconds)) return;
    audio.currentTime = Math.max(0, Number.isFinite(d) ? Math.min(seconds, d) : seconds);
  }

  // The row before (-1) or after (+1) the current track's in the list it was started from; none at
  // either end, or when the list no longer shows it.
  function neighbour(step) {
    if (!current || !playedFrom) return null;
    const rows = Array.from(playedFrom.querySelectorAll(".trk"));
    const at = rows.findIndex((r) => r.dataset.id === current.id);
    return at < 0 ? null : rows[at + step] || null;
  }

  function playNeighbour(step) {
    if (playedFrom === libList) {
      const item = libraryNeighbour(step);
      if (item) play(item);
      return;
    }
    const row = neighbour(step);
    if (row) play(rowItem(row));
  }

  if (media) {
    const actions = {
      play: () => {
        if (current) audio.play().catch(noop);
      },
      pause: () => audio.pause(),
      seekto: (d) => seekTo(d.seekTime),
      seekbackward: (d) => seekTo(audio.currentTime - (d.seekOffset || SEEK_STEP)),
      seekforward: (d) => seekTo(audio.currentTime + (d.seekOffset || SEEK_STEP)),
      previoustrack: () => playNeighbour(-1),
      nexttrack: () => playNeighbour(1),
    };
    for (const [action, handler] of Object.entries(actions)) {
      try {
        media.setActionHandler(action, handler);
      } catch {
        // an action this engine does not know stays with the desktop's default
      }
    }
    for (const ev of ["durationchange", "timeupdate", "seeked", "ratechange"]) audio.addEventListener(ev, showPosition);
  }

  // ---- track rows ----

  function rowHTML(t, opts) {
    const o = opts || {};
    const id = text(t.id);
    const src = o.src !== undefined && o.src !== null ? o.src : t.stream;
    let sub = "";
    if (present(t.genre)) sub += '<span class="tag">' + esc(t.genre) + "</span>";
    if (present(t.length)) sub += "<span>" + esc(t.length) + "</span>";
    if (present(o.extra)) sub += "<span>" + esc(o.extra) + "</span>";
    let act = descriptionControlsHTML(id, t.title, o.forget === true);
    if (o.forget) act +=
        '<button type="button" class="btn btn-ghost btn-sm" data-show aria-label="Show in folder ' + esc(t.title) + '">Show in folder</button>' +
        '<button type="button" class="btn btn-ghost btn-sm" data-forget aria-label="Remove ' + esc(t.title) + '">Remove</button>';
    else if (savedIds.has(id)) act += '<span class="saved">on disk</span>';
    else act += saveButtonHTML(id, t.title);
    const playing = current && current.id === id && isPlaying() ? " is-playing" : "";
    return (
      '<li class="trk' + playing + '"' +
      ' data-id="' + esc(id) + '"' +
      ' data-title="' + esc(t.title) + '"' +
      ' data-genre="' + esc(t.genre) + '"' +
      ' data-length="' + esc(t.length) + '"' +
      ' data-src="' + esc(src) + '">' +
      '<button type="button" class="trk-play" aria-label="Play ' + esc(t.title) + '">' + ICONS + "</button>" +
      '<div class="trk-body"><span class="trk-title">' + esc(t.title) + '</span><span class="trk-sub">' + sub + "</span></div>" +
      '<div class="trk-act">' + act + "</div>" +
      "</li>"
    );
  }

  // ---- descriptions: lyrics and "Make another like this" ----

  // How each track generated here was made ({ title, style, lyrics, genre, lang, duration }), by track
  // id: the bridge's list (kept with the saved files), and what this page's own jobs sent.
  let descriptions = new Map();
  let descriptionsTag = ""; // the bridge's tag of the list read last
  // The track whose lyrics the panel shows, and the control that opened it (the keyboard goes back there).
  const lyricsShown = { id: null, title: "", opener: null };

  function descriptionOf(id) {
    const key = text(id);
    const known = descriptions.get(key);
    if (known) return known;
    const job = queue.find((j) => j.description && j.track && text(j.track.id) === key);
    return job ? job.description : null;
  }

  function noteDescription(id, d) {
    if (descriptions.get(id) === d) return;
    descriptions.set(id, d);
    descriptionsChanged();
  }

  // The bridge sends the list only when it changed since the one read last (304 otherwise).
  function loadDescriptions() {
    const headers = descriptionsTag ? { "If-None-Match": descriptionsTag } : {};
    return requestReply("/native/descriptions", { headers: headers })
      .then((res) => {
        if (res.status !== 200 || !res.body) return;
        const tag = res.headers.get("ETag") || "";
        return bodyInPieces(res.body).then((body) => {
          const r = replyObject(body);
          if (!r.descriptions || typeof r.descriptions !== "object") return;
          descriptionsTag = tag;
          descriptions = new Map(Object.entries(r.descriptions).filter(([, d]) => d && typeof d === "object"));
          descriptionsChanged();
        });
      })
      .catch(noop);
  }

  // Rows drawn before a description was known get its controls; the filter sees its words.
  function descriptionsChanged() {
    foldedEntries = new WeakMap();
    foldLibrary(library.entries);
    if (filterWords.length) drawFiltered();
    document.querySelectorAll(".trk").forEach((row) => {
      if (row.querySelector("[data-lyrics]") || !descriptionOf(row.dataset.id)) return;
      const act = row.querySelector(".trk-act");
      if (act) act.insertAdjacentHTML("afterbegin", descriptionControlsHTML(row.dataset.id, row.dataset.title, row.closest("#lib-list") !== null));
    });
    showPlayerLyrics();
    if (!lyricsPanel.hidden) showLyrics(lyricsShown.id, lyricsShown.title);
  }

  // A row's "Lyrics" control, and on a library row "Make another", when the track has a description.
  function descriptionControlsHTML(id, title, another) {
    if (!descriptionOf(id)) return "";
    const lyrics = '<button type="button" class="btn btn-ghost btn-sm" data-lyrics aria-controls="lyrics-panel" aria-label="Lyrics of “' + esc(title) + '”">Lyrics</button>';
    return lyrics + (another ? anotherButtonHTML(title) : "");
  }

  function anotherButtonHTML(title) {
    return '<button type="button" class="btn btn-ghost btn-sm" data-another aria-label="Make another like “' + esc(title) + '”">Make another</button>';
  }

  // The lyrics as markup: a line that is only a [marker] ([verse], [chorus]) becomes a heading, empty
  // lines part the stanzas, and every line break within one is kept.
  function lyricsHTML(lyrics) {
    const parts = [];
    let stanza = [];
    const endStanza = () => {
      if (stanza.length) parts.push("<p>" + esc(stanza.join("\n")) + "</p>");
      stanza = [];
    };
    text(lyrics)
      .split(/\r\n|\r|\n/)
      .forEach((line) => {
        const marker = /^\s*\[([^\[\]]{1,60})\]\s*$/.exec(line);
        if (marker) {
          endStanza();
          const name = marker[1].trim();
          parts.push("<h3>" + esc(name.charAt(0).toUpperCase() + name.slice(1)) + "</h3>");
        } else if (line.trim() === "") {
          endStanza();
        } else {
          stanza.push(line);
        }
      });
    endStanza();
    return parts.join("");
  }

  function showLyrics(id, title) {
    const d = descriptionOf(id);
    lyricsShown.id = text(id);
    lyricsShown.title = text(title);
    lyricsTrack.textContent = lyricsShown.title;
    lyricsStyle.textContent = d && present(d.style) ? "Style: " + text(d.style) : "";
    lyricsStyle.hidden = !(d && present(d.style));
    if (!d) lyricsBody.innerHTML = '<p class="hint">No lyrics are known for this track.</p>';
    else if (!present(text(d.lyrics).trim())) lyricsBody.innerHTML = '<p class="hint">Instrumental: no lyrics.</p>';
    else lyricsBody.innerHTML = lyricsHTML(d.lyrics);
  }

  // Opens the panel on the track's lyrics (a second press on the same track's control closes it); the
  // keyboard moves to its heading, so a screen reader reads where it is.
  function openLyrics(id, title, opener) {
    if (!lyricsPanel.hidden && lyricsShown.id === text(id)) {
      closeLyrics();
      return;
    }
    showLyrics(id, title);
    lyricsShown.opener = opener || null;
    lyricsPanel.hidden = false;
    plLyrics.setAttribute("aria-expanded", "true");
    document.querySelectorAll("[data-lyrics]").forEach((b) => b.setAttribute("aria-expanded", String(b === opener)));
    lyricsHeading.focus();
  }

  function hideLyrics() {
    lyricsPanel.hidden = true;
    plLyrics.setAttribute("aria-expanded", "false");
    document.querySelectorAll("[data-lyrics][aria-expanded]").forEach((b) => b.removeAttribute("aria-expanded"));
  }

  // The keyboard, when it was in the panel, goes back to the control that opened it.
  function closeLyrics() {
    if (lyricsPanel.hidden) return;
    const hadFocus = lyricsPanel.contains(document.activeElement);
    hideLyrics();
    if (!hadFocus) return;
    const back = lyricsShown.opener;
    if (back && back.isConnected && !back.hidden) back.focus();
    else if (!plLyrics.hidden) plLyrics.focus();
  }

  // The player bar offers the playing track's lyrics; an open panel follows the track that plays.
  function showPlayerLyrics() {
    plLyrics.hidden = !(current && descriptionOf(current.id));
    if (current && !lyricsPanel.hidden && lyricsShown.id !== current.id) showLyrics(current.id, current.title);
  }

  plLyrics.addEventListener("click", () => {
    if (!lyricsPanel.hidden) closeLyrics();
    else if (current) openLyrics(current.id, current.title, plLyrics);
  });
  lyricsClose.addEventListener("click", closeLyrics);
  // Escape within the panel, or on the control that opened it, closes it.
  document.addEventListener("keydown", (ev) => {
    if (ev.key !== "Escape" || ev.defaultPrevented || lyricsPanel.hidden) return;
    const el = document.activeElement;
    if (!lyricsPanel.contains(el) && el !== plLyrics && el !== lyricsShown.opener) return;
    ev.preventDefault();
    closeLyrics();
  });

  // Fills the Create form with the description and shows it, ready to send: nothing goes out until the
  // user presses Generate.
  function makeAnother(d, title) {
    if (!d) return;
    const set = (name, value) => {
      const el = genForm.elements.namedItem(name);
      if (el) el.value = value;
    };
    set("title", text(d.title));
    set("style", text(d.style));
    set("lyrics", text(d.lyrics));
    const genre = text(d.genre);
    // A genre the service no longer lists (or has not listed yet) is still the one asked for.
    if (!Array.from(genreSelect.options).some((o) => o.value === genre)) {
      genreSelect.insertAdjacentHTML("beforeend", '<option value="' + esc(genre) + '" data-asked>' + esc(genre) + "</option>");
    }
    genreSelect.value = genre;
    if (present(d.lang)) set("lang", text(d.lang));
    if (Number(d.duration) > 0) set("duration", String(d.duration));
    const createTab = document.querySelector('.tab[data-tab="create"]');
    if (createTab && !createTab.classList.contains("is-active")) createTab.click();
    const first = genForm.elements.namedItem("title");
    if (first) first.focus();
    toast("Filled in from “" + text(title) + "”: press Generate to send");
  }

  // A genre added for "Make another" goes once the service's list names it too; the choice stays.
  function dropAskedGenres() {
    const chosen = genreSelect.value;
    genreSelect.querySelectorAll("option[data-asked]").forEach((o) => {
      if (Array.from(genreSelect.options).some((other) => other !== o && other.value === o.value)) o.remove();
    });
    genreSelect.value = chosen;
  }

  // ---- saving ----

  // Saves are jobs of the bridge: the page asks for them (POST /native/saves), cancels them (DELETE) and
  // follows every one through one event stream, however many there are, so no download holds one of the
  // few connections the page's other requests need. `saving` holds the jobs waiting or under way, by
  // track id: { state, shown, title, cancelled }, where `shown` is the text of their Save controls
  // ("Waiting", "42%", "1.3 MB"); `failedSaves` the tracks whose last save failed, whose controls offer a
  // retry. A second press on a control under way, or Escape on it, cancels its save.
  const failedSaves = new Map();
  let saveEvents = null;

  function followSaves() {
    if (saveEvents) return;
    // The stream cannot carry a header: the token goes in the query, as for the library's files.
    saveEvents = new EventSource("/native/saves?t=" + encodeURIComponent(TOKEN));
    saveEvents.onmessage = (ev) => {
      const v = replyObject(ev.data);
      if (Array.isArray(v.saves)) v.saves.forEach((j) => j && typeof j === "object" && takeSaveState(j));
    };
  }

  const LIVE_STATES = ["waiting", "saving", "retrying"];

  // One job's state as the bridge tells it. The stream's first event lists the jobs it remembers: an end
  // the page did not wait for (one from before it was opened) changes nothing.
  function takeSaveState(j) {
    const id = text(j.id);
    const known = saving.get(id);
    const state = text(j.state);
    if (LIVE_STATES.includes(state)) {
      const shown = state === "waiting" ? "Waiting" : progressText(Number(j.received) || 0, j.total);
      saving.set(id, { state: state, shown: shown, title: known ? known.title : text(j.title), cancelled: !!(known && known.cancelled) });
      failedSaves.delete(id);
      showSaving(id);
      return;
    }
    if (!known) return;
    saving.delete(id);
    const alone = !inBatch(id);
    if (state === "saved") {
      savedIds.add(id);
      if (alone) toast(j.cached === true ? "Already on disk" : "Saved to " + text(j.path));
      markSaved(id);
      noteJobSaved(id);
    } else if (state === "failed") {
      failedSaves.set(id, text(j.error));
      if (alone) toast("Save failed: " + text(j.error), true);
    } else if (known.cancelled && alone) {
      toast("Save cancelled.");
    }
    showSaving(id);
    batchTrackEnded(id, state);
  }

  // Asks the bridge to save the tracks ({ id, title, genre, length }) not already waiting or under way.
  function queueSaves(tracks) {
    followSaves();
    const fresh = [];
    tracks.forEach((t) => {
      const id = text(t.id);
      if (saving.has(id) || fresh.some((f) => f.id === id)) return;
      fresh.push({ id: id, title: text(t.title), genre: text(t.genre), length: text(t.length) });
    });
    if (!fresh.length) return;
    fresh.forEach((t) => {
      saving.set(t.id, { state: "waiting", shown: "Waiting", title: t.title, cancelled: false });
      failedSaves.delete(t.id);
      showSaving(t.id);
    });
    const refused = (why) => {
      fresh.forEach((t) => {
        if (saving.get(t.id) && saving.get(t.id).state !== "waiting") return;
        saving.delete(t.id);
        failedSaves.set(t.id, why);
        showSaving(t.id);
        batchTrackEnded(t.id, "failed");
      });
      toast("Save failed: " + why, true);
    };
    native("/native/saves", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ tracks: fresh }) }).then(
      (r) => {
        if (r.error) refused(text(r.error));
      },
      (e) => refused(errorText(e))
    );
  }

  function saveTrack(id, title, genre, length) {
    if (saving.has(text(id))) return;
    toast("Saving “" + text(title) + "”…");
    queueSaves([{ id: id, title: title, genre: genre, length: length }]);
  }

  function cancelSave(id) {
    const job = saving.get(text(id));
    if (!job) return;
    job.cancelled = true;
    native("/native/saves?id=" + encodeURIComponent(text(id)), { method: "DELETE" }).catch(noop);
  }

  // What a press on a Save control does: start the save (again, after a failure), or cancel the one
  // under way.
  function saveOrCancel(id, title, genre, length) {
    if (saving.has(text(id))) cancelSave(id);
    else saveTrack(id, title, genre, length);
  }

  function progressText(received, total) {
    if (typeof total === "number" && total > 0) return Math.min(100, Math.floor((received * 100) / total)) + "%";
    if (received < 1024 * 1024) return Math.floor(received / 1024) + " KB";
    return (received / (1024 * 1024)).toFixed(1) + " MB";
  }

  // A Save control's look, text and name for the track: each control names its track, so a screen
  // reader's list of buttons tells thirty rows apart; the progress is read when the control is reached,
  // not announced at every change.
  function saveControl(id, title) {
    const job = saving.get(id);
    const name = text(title);
    if (job) {
      const label = job.state === "waiting" ? "Waiting to save " + name : "Saving " + name + ", " + job.shown + " done";
      return { cls: "is-saving", text: job.shown, label: label + ". Press to cancel" };
    }
    if (failedSaves.has(id)) return { cls: "is-failed", text: "Failed — Retry", label: "Retry saving " + name + ", it failed: " + failedSaves.get(id) };
    return { cls: "", text: "Save", label: "Save " + name };
  }

  function saveButtonHTML(id, title) {
    const c = saveControl(id, title);
    return '<button type="button" class="btn btn-ghost btn-sm ' + c.cls + '" data-save aria-label="' + esc(c.label) + '">' + esc(c.text) + "</button>";
  }

  // Puts the track's Save controls in step with its save.
  function showSaving(id) {
    document.querySelectorAll('.trk[data-id="' + CSS.escape(id) + '"] [data-save]').forEach((btn) => {
      const c = saveControl(id, btn.closest(".trk").dataset.title);
      btn.classList.toggle("is-saving", c.cls === "is-saving");
      btn.classList.toggle("is-failed", c.cls === "is-failed");
      btn.textContent = c.text;
      btn.setAttribute("aria-label", c.label);
    });
    showPlayerSaving();
  }

  function showPlayerSaving() {
    const id = current ? current.id : null;
    const busy = id !== null && (saving.has(id) || failedSaves.has(id));
    const c = busy ? saveControl(id, current.title) : null;
    plSave.classList.toggle("is-saving", busy);
    plSaveText.textContent = c ? c.text : "";
    if (c) plSave.setAttribute("aria-label", c.label);
    else plSave.removeAttribute("aria-label");
  }

  // Escape on a control whose save is under way cancels it (and leaves the toast alone).
  document.addEventListener("keydown", (ev) => {
    if (ev.key !== "Escape" || ev.defaultPrevented) return;
    const el = document.activeElement;
    let id = null;
    if (el === plSave && current) id = current.id;
    else if (el && el.matches("[data-save]") && el.closest(".trk")) id = el.closest(".trk").dataset.id;
    if (id === null || !saving.has(id)) return;
    ev.preventDefault();
    cancelSave(id);
  });

  // ---- save all ----

  // One batch of "Save all" at a time; a second Save all adds to the one under way. Tracks already on disk
  // are counted as saved and not fetched. The batch line shows in every view; its end is announced once.
  // The bridge keeps the batch's jobs while the program runs, not across a restart.
  const batchEl = $("batch");
  const batchText = $("batch-text");
  const batchCancel = $("batch-cancel");
  let batch = null; // { ids, ended, saved, failed, cancelled, collecting }
  let batchHideTimer = null;

  function inBatch(id) {
    return !!batch && batch.ids.has(id) && !batch.ended.has(id);
  }

  function startBatch() {
    if (!batch) batch = { ids: new Set(), ended: new Set(), saved: 0, failed: 0, cancelled: 0, collecting: 0 };
    clearTimeout(batchHideTimer);
    return batch;
  }

  // Adds tracks to the batch and saves those not on disk.
  function saveAll(tracks) {
    const b = startBatch();
    const toSave = [];
    tracks.forEach((t) => {
      const id = text(t.id);
      if (id === "" || b.ids.has(id)) return;
      b.ids.add(id);
      if (savedIds.has(id)) {
        b.ended.add(id);
        b.saved++;
      } else {
        toSave.push(t);
      }
    });
    queueSaves(toSave);
    showBatch();
  }

  function batchTrackEnded(id, state) {
    if (!inBatch(id)) return;
    batch.ended.add(id);
    if (state === "saved") batch.saved++;
    else if (state === "failed") batch.failed++;
    else batch.cancelled++;
    showBatch();
  }

  function batchLine(b) {
    const failed = b.failed ? " · " + b.failed + " failed" : "";
    if (b.ended.size < b.ids.size || b.collecting > 0) return "Saving " + b.saved + " of " + b.ids.size + failed;
    if (b.cancelled) return "Save all cancelled: " + b.saved + " of " + b.ids.size + " saved" + failed;
    return "Saved " + b.saved + " of " + b.ids.size + failed;
  }

  function showBatch() {
    if (!batch) return;
    const line = batchLine(batch);
    batchText.textContent = line;
    batchEl.hidden = false;
    const running = batch.ended.size < batch.ids.size || batch.collecting > 0;
    batchCancel.hidden = !running;
    if (running) return;
    if (batch.ids.size === 0) {
      // Nothing was found to save (an empty search, or the catalogue unreachable: its toast says so).
      batch = null;
      batchEl.hidden = true;
      return;
    }
    // The end, read out once; the line stays a moment for the eyes.
    announce(line);
    batch = null;
    batchHideTimer = setTimeout(() => (batchEl.hidden = true), 8000);
  }

  batchCancel.addEventListener("click", () => {
    if (batch) batch.collecting = 0;
    saving.forEach((job) => (job.cancelled = true));
    native("/native/saves", { method: "DELETE" }).catch(noop);
  });

  // Every track of the current search and filter, asked of the service page by page; each page's tracks
  // start saving as soon as it arrives.
  function saveAllBrowse() {
    const b = startBatch();
    b.collecting++;
    const base = new URLSearchParams();
    base.append("q", browseQ.value);
    base.append("genre", browseGenre.value);
    base.append("sort", browseSort.value);
    const PAGE = 100;
    const done = (why) => {
      if (batch !== b || b.collecting === 0) return;
      b.collecting--;
      if (why) toast("Save all stopped: " + why, true);
      showBatch();
    };
    const page = (offset) => {
      if (batch !== b || b.collecting === 0) return;
      const q = new URLSearchParams(base);
      q.append("limit", String(PAGE));
      q.append("offset", String(offset));
      api("/api/tracks?" + q.toString()).then((r) => {
        if (r.error) return done(text(r.error));
        if (!Array.isArray(r.tracks)) return done("the service sent no track list");
        if (batch !== b) return;
        saveAll(r.tracks);
        const next = offset + r.tracks.length;
        if (r.tracks.length === 0 || next >= Number(r.total)) done("");
        else page(next);
      }, (e) => done(errorText(e)));
    };
    showBatch();
    page(0);
  }

  $("browse-saveall").addEventListener("click", saveAllBrowse);
  function readyTracks() {
    return queue.filter((job) => job.status === "done" && job.track).map((job) => job.track);
  }

  $("queue-saveall").addEventListener("click", () => saveAll(readyTracks()));

  // Save buttons live only in the Browse and queue lists, never among the library's rows; given an id,
  // only that track's rows are marked.
  function markSaved(id) {
    // The queue's Save all shows while a ready track is not on disk.
    $("queue-saveall").hidden = !readyTracks().some((t) => !savedIds.has(text(t.id)));
    [browseList, queueList].forEach((list) => {
      list.querySelectorAll("[data-save]").forEach((btn) => {
        const row = btn.closest(".trk");
        const rowId = row.dataset.id;
        if (!(id === undefined ? savedIds.has(rowId) : rowId === id && savedIds.has(id))) return;
        const focused = btn === document.activeElement;
        btn.outerHTML = '<span class="saved">on disk</span>';
        // The keyboard stays in the row whose button went.
        if (focused) row.querySelector(".trk-play").focus();
      });
    });
  }

  // The player item a row stands for.
  function rowItem(row) {
    const d = row.dataset;
    return { id: d.id, title: d.title, sub: d.genre, src: d.src };
  }

  // One listener serves the rows of every list, whenever they were drawn.
  document.addEventListener("click", (ev) => {
    const target = ev.target instanceof Element ? ev.target : null;
    const row = target && target.closest(".trk");
    if (!row) return;
    const d = row.dataset;
    if (target.closest(".trk-play")) {
      playedFrom = row.closest("#browse-list, #lib-list, #queue-list");
      play(rowItem(row));
      return;
    }
    if (target.closest("[data-save]")) {
      saveOrCancel(d.id, d.title, d.genre, d.length);
      return;
    }
    if (target.closest("[data-lyrics]")) {
      openLyrics(d.id, d.title, target.closest("[data-lyrics]"));
      return;
    }
    if (target.closest("[data-another]")) {
      makeAnother(descriptionOf(d.id), d.title);
      return;
    }
    if (target.closest("[data-show]")) {
      showInFolder(d.id, d.title);
      return;
    }
    if (target.closest("[data-forget]")) {
      const id = d.id;
      // The keyboard moves on to the row that takes its place (or the one before); with no row left, to
      // the filter. Not to the next Remove: a key held down must not delete a second track.
      const focused = row.contains(document.activeElement);
      const after = row.nextElementSibling || row.previousElementSibling;
      // The row goes at once; a removal the index does not confirm shows the listing anew, and one that
      // got no reply at all puts the row back.
      const taken = takeLibraryRow(id);
      if (focused) (after ? after.querySelector(".trk-play") : libFilter).focus();
      native("/native/forget?id=" + encodeURIComponent(id) + "&delete=1").then(
        (r) => {
          savedIds.delete(id);
          // A listing read while the removal was on its way may have brought the entry back.
          if (r.ok === true) takeLibraryRow(id);
          else loadLibrary();
          toast("Deleted from disk");
        },
        () => putLibraryRowBack(taken)
      );
    }
  });

  // ---- settings ----

  function saveSettings(patch, quiet) {
    const write = () =>
      native("/native/settings")
        .then((cur) =>
          native("/native/settings", {
            method: "POST",
            headers: { "Content-Type": "application/json" },
            body: JSON.stringify(Object.assign({}, cur, patch)),
          })
        )
        .then((r) => {
          // A change the bridge could not write changed nothing: the flag stays as it was.
          if (typeof r.error === "string") {
            const why = "Settings not saved: " + r.error;
            if (!quiet) {
              setStatus.textContent = why;
              toast(why, true);
            }
            throw new Error(why);
          }
          autoSave = r.autoSave === true;
          if (!quiet) setStatus.textContent = "Saved.";
          return r;
        });
    const done = settingsChain.then(write, write);
    settingsChain = done.catch(noop);
    return done;
  }

  // The system's folder chooser fills the field; the folder is kept only when the user presses Save. A
  // second press while the chooser is open does nothing.
  let choosingFolder = false;
  setChoose.addEventListener("click", () => {
    if (choosingFolder) return;
    choosingFolder = true;
    native("/native/choose").then(
      (r) => {
        choosingFolder = false;
        if (r.ok === true && present(r.dir)) {
          setDir.value = text(r.dir);
          setStatus.textContent = "Press Save to keep this folder.";
        } else if (typeof r.error === "string" && r.busy !== true) {
          toast("No folder chooser: " + r.error, true);
        }
      },
      () => {
        choosingFolder = false;
      }
    );
  });

  setSave.addEventListener("click", () => {
    saveSettings({ saveDir: setDir.value.trim(), autoSave: setAutosave.checked, checkOnUp: setCheck.checked }, false).then(
      () => loadLibrary(),
      noop
    );
  });

  // ---- create view and generation queue ----

  function field(name) {
    const el = genForm.elements.namedItem(name);
    return el && "value" in el ? el.value : undefined;
  }

  genForm.addEventListener("submit", (ev) => {
    ev.preventDefault();
    const title = text(field("title")).trim() || "Untitled";
    const req = {
      title: title,
      style: text(field("style")),
      lyrics: text(field("lyrics")),
      genre: text(field("genre")),
      lang: text(field("lang")) || "en",
      duration: Number(field("duration")) || 120,
    };
    // A disabled button loses the keyboard's focus; it gets it back when enabled, unless the user has
    // gone on meanwhile.
    const focused = document.activeElement === genSubmit;
    const answered = () => {
      genSubmit.disabled = false;
      genSubmit.textContent = "Generate";
      if (focused && (document.activeElement === null || document.activeElement === document.body)) genSubmit.focus();
    };
    askNotificationPermission();
    genSubmit.disabled = true;
    genSubmit.textContent = "Sending…";
    api("/api/generate", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(req),
    }).then(
      (r) => {
        answered();
        if (r.error || !r.token) {
          toast(r.error ? text(r.error) : "Could not queue", true);
          return;
        }
        const job = {
          token: text(r.token),
          title: title,
          genre: req.genre,
          sentAt: Date.now(),
          status: "queued",
          tick: 0,
          pos: r.queue_position,
          description: Object.assign({}, req),
        };
        queue.unshift(job);
        renderQueue();
        pollJob(job);
      },
      (e) => {
        answered();
        toast("Request failed: " + errorText(e), true);
      }
    );
  });

  function jobWidth(job) {
    if (job.status === "done" || job.status === "error") return 100;
    if (job.status === "running") return Math.min(90, 30 + 2 * job.tick);
    return 15;
  }

  function jobState(job) {
    if (job.status === "queued") {
      const pos = job.pos;
      return pos !== undefined && pos !== null && pos !== "" && Number(pos) !== 0 ? "in queue · #" + pos : "in queue";
    }
    if (job.status === "running") return "generating…";
    if (job.status === "done") return "ready";
    return present(job.error) ? text(job.error) : "failed";
  }

  // The jobs in the order their items were last drawn.
  let drawnJobs = [];

  // The buttons of a queue item the focus is given back to after a redraw, by what they do.
  const queueButtons = ["[data-save]", "[data-dismiss]", "[data-another]", "[data-lyrics]"];

  // Which job's button has the keyboard's focus, if one has, and which of its buttons it is.
  function focusedInQueue() {
    const el = document.activeElement;
    const item = el && queueList.contains(el) ? el.closest("#queue-list > li") : null;
    if (!item) return null;
    const job = drawnJobs[Array.prototype.indexOf.call(queueList.children, item)];
    return job ? { job: job, button: queueButtons.find((sel) => el.matches(sel)) } : null;
  }

  // A redraw replaces every item: the focused button gets the focus back in its job's new item (its play
  // button when that button has gone, as a Save become "on disk"; the item's first button when it has no
  // play button yet), so the keyboard is never left on the page's body.
  function refocusInQueue(was) {
    const item = was ? queueList.children[queue.indexOf(was.job)] : null;
    const el = item && ((was.button && item.querySelector(was.button)) || item.querySelector(".trk-play") || item.querySelector("button"));
    if (el) el.focus();
  }

  // Each job's state, read out when it changes.
  function announceQueue() {
    const changed = queue.filter((job) => job.said !== jobState(job));
    changed.forEach((job) => (job.said = jobState(job)));
    if (changed.length) announce(changed.map((job) => job.title + ": " + job.said).join(". "));
  }

  function renderQueue() {
    const focused = focusedInQueue();
    queueCount.textContent = String(queue.length);
    queueEmpty.hidden = queue.length > 0;
    queueList.innerHTML = queue
      .map((job) => {
        let cls = "q-state";
        if (job.status === "error") cls += " err";
        if (job.status === "done") cls += " done";
        const row = job.status === "done" && job.track ? '<ul class="tracks">' + rowHTML(job.track) + "</ul>" : "";
        // Last in the item, so the keyboard meets the track's own buttons first.
        const another = job.description ? anotherButtonHTML(job.title) : "";
        const dismissButton = jobEnded(job) ? '<button type="button" class="btn btn-ghost btn-sm" data-dismiss aria-label="Dismiss ' + esc(job.title) + '">Dismiss</button>' : "";
        const dismiss = another || dismissButton ? '<div class="q-foot">' + another + dismissButton + "</div>" : "";
        return (
          '<li><div class="q-item">' +
          '<div class="q-head"><span class="q-title">' + esc(job.title) + '</span><span class="' + cls + '">' + esc(jobState(job)) + "</span></div>" +
          '<div class="bar"><i style="width:' + jobWidth(job) + '%"></i></div>' +
          row +
          dismiss +
          "</div></li>"
        );
      })
      .join("");
    drawnJobs = queue.slice();
    markSaved();
    refocusInQueue(focused);
    announceQueue();
    storeQueue();
  }

  function jobEnded(job) {
    return job.status === "error" || (job.status === "done" && !!job.track);
  }

  // ---- the queue kept across runs ----

  // The page writes the queue only once it has read the stored one: before that it would write over jobs
  // it has not seen yet.
  let queueRestored = false;
  let queueStored = "";
  let queueWrites = Promise.resolve();

  function storedJob(job) {
    return {
      token: job.token,
      title: job.title,
      genre: text(job.genre),
      sentAt: typeof job.sentAt === "number" ? job.sentAt : 0,
      status: text(job.status),
      error: text(job.error),
      track: job.track && typeof job.track === "object" ? job.track : null,
      description: job.description && typeof job.description === "object" ? job.description : null,
      saved: job.saved === true,
    };
  }

  // Writes go out one after another, so the last one sent is the one that stays.
  function storeQueue() {
    if (!queueRestored) return;
    const body = JSON.stringify({ jobs: queue.map(storedJob) });
    if (body === queueStored) return;
    queueStored = body;
    queueWrites = queueWrites.then(() => native("/native/queue", { method: "POST", body: body }).catch(noop));
  }

  // Recorded with the job, so that a later run does not save the same track again.
  function noteJobSaved(id) {
    queue.forEach((job) => {
      if (job.track && text(job.track.id) === id) job.saved = true;
    });
    storeQueue();
  }

  function restoredJob(s) {
    const job = storedJob(s);
    job.token = text(s.token);
    job.title = text(s.title);
    job.tick = 0;
    if (!job.track) delete job.track;
    if (!job.error) delete job.error;
    if (!job.description) delete job.description;
    return job;
  }

  // Jobs of an earlier run come back; the unfinished are followed again, and a finished track that was
  // never saved is saved now when auto-save is on (`settingsRead` settles once the flag is known).
  function restoreQueue(settingsRead) {
    native("/native/queue").then((r) => {
      if (r.setAside === true) toast("The queue could not be read and starts empty (kept as queue.json.bad)", true);
      const known = new Set(queue.map((job) => job.token));
      const stored = (Array.isArray(r.jobs) ? r.jobs : []).filter((s) => s && present(s.token) && !known.has(text(s.token)));
      const restored = stored.map(restoredJob);
      queue.push(...restored);
      queueRestored = true;
      renderQueue();
      if (restored.some((job) => !jobEnded(job))) askNotificationPermissionAtFirstTouch();
      settingsRead.then(() =>
        restored.forEach((job) => {
          if (job.status === "done" && job.track) {
            if (autoSave && !job.saved) saveTrack(job.track.id, job.track.title, job.track.genre, job.track.length);
          } else if (job.status !== "error") {
            pollJob(job);
          }
        })
      );
    }, noop);
  }

  queueList.addEventListener("click", (ev) => {
    const another = ev.target instanceof Element ? ev.target.closest(".q-foot [data-another]") : null;
    if (another) {
      const job = drawnJobs[Array.prototype.indexOf.call(queueList.children, another.closest("#queue-list > li"))];
      if (job) makeAnother(job.description, job.title);
      return;
    }
    const btn = ev.target instanceof Element ? ev.target.closest("[data-dismiss]") : null;
    if (!btn) return;
    const item = btn.closest("#queue-list > li");
    const job = drawnJobs[Array.prototype.indexOf.call(queueList.children, item)];
    if (!job) return;
    const at = queue.indexOf(job);
    queue.splice(at, 1);
    renderQueue();
    // The keyboard moves on to the job that took its place, or to Generate when none is left.
    const next = queueList.children[Math.min(at, queue.length - 1)];
    const target = next && (next.querySelector("[data-dismiss]") || next.querySelector(".trk-play, button"));
    (target || genSubmit).focus();
  });

  function pollJob(job) {
    api("/api/job/" + encodeURIComponent(job.token)).then(
      (r) => {
        if (r.error) {
          job.status = "error";
          job.error = text(r.error);
          renderQueue();
          notifyJobEnded(job);
          return;
        }
        job.status = r.status;
        job.pos = r.queue_position;
        job.tick += 1;
        if (r.status === "done" && r.track) {
          job.track = r.track;
          if (job.description) noteDescription(text(r.track.id), job.description);
          renderQueue();
          toast("“" + job.title + "” is ready");
          notifyJobEnded(job);
          if (autoSave) saveTrack(r.track.id, r.track.title, r.track.genre, r.track.length);
          return;
        }
        if (r.status === "error") {
          renderQueue();
          notifyJobEnded(job);
          return;
        }
        renderQueue();
        if (job.tick < 300) {
          setTimeout(() => pollJob(job), 3000);
        } else {
          job.status = "error";
          job.error = "timed out";
          renderQueue();
          notifyJobEnded(job);
        }
      },
      () => {
        if (job.tick < 300) {
          job.tick += 1;
          setTimeout(() => pollJob(job), 5000);
        }
      }
    );
  }

  // ---- a desktop notification when a job ends in the background ----

  // The program's icon, one of the page's own files.
  const notificationIcon = "/icon.png";

  function inBackground() {
    return document.visibilityState === "hidden" || !document.hasFocus();
  }

  // Engines let a page ask for the permission only while it answers the user, so it is asked for when the
  // user sends a job, the first time it could be needed (the page's address, and with it its origin,
  // changes at every start); a refusal, or an engine without notifications, leaves the page as it was.
  function askNotificationPermission() {
    if (typeof Notification !== "function" || Notification.permission !== "default") return;
    try {
      Promise.resolve(Notification.requestPermission()).catch(noop);
    } catch (e) {
      // an engine that refuses outright: nothing will be shown
    }
  }

  // Jobs followed again after a restart have no sending of their own to ask at: the page asks at the
  // user's first click or key instead.
  function askNotificationPermissionAtFirstTouch() {
    const ask = () => {
      document.removeEventListener("pointerdown", ask, true);
      document.removeEventListener("keydown", ask, true);
      askNotificationPermission();
    };
    document.addEventListener("pointerdown", ask, true);
    document.addEventListener("keydown", ask, true);
  }

  function notificationsGranted() {
    return typeof Notification === "function" && Notification.permission === "granted";
  }

  // Brings the job's item into view with the keyboard on it: its track's play button, else its Dismiss.
  function showJob(job) {
    const createTab = document.querySelector('.tab[data-tab="create"]');
    if (createTab && !createTab.classList.contains("is-active")) createTab.click();
    const item = queueList.children[queue.indexOf(job)];
    if (!item) return;
    item.scrollIntoView({ block: "center" });
    const target = item.querySelector(".trk-play") || item.querySelector("[data-dismiss]");
    if (target) target.focus();
  }

  function notifyJobEnded(job) {
    if (!inBackground() || !notificationsGranted()) return;
    const ready = job.status === "done" && !!job.track;
    const body = ready && present(job.track.title) ? text(job.track.title) : job.title;
    let shown;
    try {
      shown = new Notification(ready ? "Track ready" : "Generation failed", { body: body, icon: notificationIcon, tag: job.token });
    } catch (e) {
      return;
    }
    shown.onclick = () => {
      window.focus();
      shown.close();
      showJob(job);
    };
  }

  // ---- browse ----

  function loadBrowse(reset) {
    if (browse.busy) return;
    browse.busy = true;
    if (reset) {
      browse.offset = 0;
      browseList.innerHTML = "";
    }
    const query = new URLSearchParams();
    query.append("limit", "30");
    query.append("offset", String(browse.offset));
    query.append("q", browseQ.value);
    query.append("genre", browseGenre.value);
    query.append("sort", browseSort.value);
    const unreachable = (e) => {
      browse.busy = false;
      toast("Catalog unreachable: " + errorText(e), true);
    };
    api("/api/tracks?" + query.toString()).then((r) => {
      browse.busy = false;
      if (r.error) {
        toast(text(r.error), true);
        return;
      }
      if (r.total === undefined || r.total === null || !Array.isArray(r.tracks)) {
        unreachable(new Error("the service sent no track list"));
        return;
      }
      const total = Number(r.total);
      browseTotal.textContent = total.toLocaleString() + " tracks";
      browseList.insertAdjacentHTML("beforeend", r.tracks.map((t) => rowHTML(t)).join(""));
      browse.offset += r.tracks.length;
      browseMore.hidden = browse.offset >= total;
      markSaved();
    }, unreachable);
  }

  browseQ.addEventListener("input", () => {
    clearTimeout(searchTimer);
    searchTimer = setTimeout(() => {
      searchTimer = null;
      loadBrowse(true);
    }, 350);
  });
  browseGenre.addEventListener("change", () => loadBrowse(true));
  browseSort.addEventListener("change", () => loadBrowse(true));
  browseMore.addEventListener("click", () => loadBrowse(false));

  // ---- library ----

  // The listing of the last library load. A library may hold thousands of tracks, so rows are drawn only
  // while My library is shown: the first chunk at once, each further one as the end of the drawn rows
  // scrolls near the view. `shown` holds the entries the filter lets through, in the listing's order;
  // `drawn` of them, from the front, have their rows in the list.
  const LIB_CHUNK = 20;
  // `body` is the listing's text as read, or empty text once the entries have been changed here.
  const library = { body: "", dir: "", count: 0, away: {}, entries: [], shown: [], drawn: 0 };
  const libEnd = new IntersectionObserver(
    (seen) => {
      if (seen.some((s) => s.isIntersecting)) drawLibraryChunk();
    },
    { root: libView, rootMargin: "0px 0px 800px 0px" }
  );

  // ---- the library filter ----

  // The words typed in the filter, folded; an entry is shown when its title, genre, or the style or lyrics
  // it was generated from, holds every one.
  let filterWords = [];
  // Each entry's texts, folded once (in the background after each listing, or new descriptions, are read:
  // see foldLibrary): a keystroke then only compares text.
  let foldedEntries = new WeakMap();

  // Lower case without accents, so "cafe" finds "Café". Plain ASCII, most titles, skips the decomposition.
  function fold(v) {
    const s = text(v).toLowerCase();
    return /^[\x00-\x7f]*$/.test(s) ? s : s.normalize("NFKD").replace(/\p{M}/gu, "");
  }

  function foldedEntry(e) {
    let f = foldedEntries.get(e);
    if (f === undefined) {
      // The line feed keeps a word from matching across the end of one text and the start of the next.
      f = fold(e.title) + "\n" + fold(e.genre);
      const d = descriptions.get(text(e.id));
      if (d) f += "\n" + fold(d.style) + "\n" + fold(d.lyrics);
      foldedEntries.set(e, f);
    }
    return f;
  }

  // Folds a listing's entries a slice at a time, the page getting a turn every 8 ms, until they are all
  // folded or another listing replaces it. A keystroke before the end folds the rest itself.
  function foldLibrary(entries) {
    let at = 0;
    const slice = () => {
      if (entries !== library.entries) return;
      const since = performance.now();
      while (at < entries.length && performance.now() - since < 8) {
        const e = entries[at++];
        if (e !== null && typeof e === "object") foldedEntry(e);
      }
      if (at < entries.length) setTimeout(slice, 0);
    };
    setTimeout(slice, 0);
  }

  function passesFilter(e) {
    if (!filterWords.length) return true;
    if (e === null || typeof e !== "object") return false;
    const f = foldedEntry(e);
    return filterWords.every((w) => f.includes(w));
  }

  function filtered(entries) {
    return filterWords.length ? entries.filter(passesFilter) : entries.slice();
  }

  // Draws the list anew from the entries the filter lets through, starting from its first chunk.
  function drawFiltered() {
    library.shown = filtered(library.entries);
    library.drawn = 0;
    libList.textContent = "";
    showLibraryCount();
    drawLibraryChunk();
    watchLibraryEnd();
  }

  // A change that leaves the same words (a space typed after a word) draws nothing anew.
  function applyFilter() {
    const words = fold(libFilter.value).split(/\s+/).filter(Boolean);
    if (words.join(" ") === filterWords.join(" ")) return;
    filterWords = words;
    drawFiltered();
  }

  libFilter.addEventListener("input", applyFilter);
  libFilter.addEventListener("keydown", (ev) => {
    if (ev.key !== "Escape" || libFilter.value === "") return;
    ev.preventDefault();
    libFilter.value = "";
    applyFilter();
  });

  function librarySrc(e) {
    return "/native/file/" + encodeURIComponent(text(e.id)) + "?t=" + encodeURIComponent(TOKEN);
  }

  function libraryRowHTML(e) {
    return rowHTML(
      { id: e.id, title: e.title, genre: e.genre, length: e.length },
      {
        src: librarySrc(e),
        forget: true,
        extra: Math.round(Number(e.size) / 1024) + " KB",
      }
    );
  }

  function showLibraryCount() {
    const count = library.count;
    libDir.textContent = library.dir + " — " + text(count) + " file" + (count === 1 ? "" : "s");
    // Tracks kept while their folder is away (a drive unplugged) are said in one line; the view is then
    // not "nothing saved".
    const away = Number(library.away.count) || 0;
    const dirs = Array.isArray(library.away.dirs) ? library.away.dirs.map(text) : [];
    libAway.hidden = away === 0;
    libAway.textContent =
      away === 0
        ? ""
        : away + (away === 1 ? " saved track is" : " saved tracks are") +
          (dirs.length > 1 ? " in folders that are" : " in a folder that is") + " not reachable now: " + dirs.join(", ");
    libEmpty.hidden = count > 0 || away > 0;
    libNoMatch.hidden = !(count > 0 && filterWords.length > 0 && library.shown.length === 0);
  }

  // Watches the last drawn row while entries remain to be drawn.
  function watchLibraryEnd() {
    libEnd.disconnect();
    if (library.drawn < library.shown.length && libList.lastElementChild) libEnd.observe(libList.lastElementChild);
  }

  function drawLibraryChunk() {
    if (!libView.classList.contains("is-active")) return;
    const next = library.shown.slice(library.drawn, library.drawn + LIB_CHUNK);
    if (!next.length) return;
    libList.insertAdjacentHTML("beforeend", next.map(libraryRowHTML).join(""));
    library.drawn += next.length;
    watchLibraryEnd();
  }

  function sameEntry(a, b) {
    return ["id", "title", "genre", "length", "size"].every((k) => text(a && a[k]) === text(b && b[k]));
  }

  // The saved track before (-1) or after (+1) the current one among those the filter shows, their rows
  // drawn or not yet. A current track the filter hides still has its place in the listing to go on from.
  function libraryNeighbour(step) {
    if (!current) return null;
    const entries = library.entries;
    const at = entries.findIndex((e) => text(e && e.id) === current.id);
    if (at < 0) return null;
    for (let i = at + step; i >= 0 && i < entries.length; i += step) {
      const e = entries[i];
      if (e && passesFilter(e)) return { id: text(e.id), title: text(e.title), sub: text(e.genre), src: librarySrc(e) };
    }
    return null;
  }

  // How many entries a new listing puts above the rows drawn when those rows follow them unchanged: 0
  // when it starts with them, up to a chunk for tracks saved since; -1 when the list is to be drawn again.
  function rowsKeptBelow(shown) {
    const drawn = library.drawn;
    const limit = Math.min(LIB_CHUNK, shown.length - drawn);
    for (let k = 0; drawn > 0 && k <= limit; k++) {
      if (!sameEntry(library.shown[0], shown[k])) continue;
      return library.shown.slice(0, drawn).every((e, i) => sameEntry(e, shown[k + i])) ? k : -1;
    }
    return -1;
  }

  // Opening the view draws from the listing already read, so rows show before the new listing arrives.
  function showLibrary() {
    if (library.drawn === 0) drawLibraryChunk();
  }

  // A listing that reads as the one before is not decoded again (a large one takes long to decode).
  // Rows already drawn stay when the new listing, filtered, starts with the same entries, or with tracks
  // saved since and then the same entries (their rows go on top); otherwise the list is drawn again from
  // its first chunk.
  // The descriptions are asked for once the listing is in: the bridge reads those of saved tracks it
  // does not know from their files' tags.
  function loadLibrary() {
    return request("/native/library", { piecewise: true }).then((body) => {
      if (body !== "" && body === library.body) {
        showLibraryCount();
        savedIds = new Set(library.entries.map((e) => text(e && e.id)));
        return;
      }
      const r = replyObject(body);
      if (r.error) {
        toast(text(r.error), true);
        return;
      }
      library.body = body;
      const entries = Array.isArray(r.entries) ? r.entries : [];
      const shown = filtered(entries);
      const added = rowsKeptBelow(shown);
      library.dir = text(r.dir);
      library.count = r.count;
      library.away = r.unreachable && typeof r.unreachable === "object" ? r.unreachable : {};
      library.entries = entries;
      library.shown = shown;
      foldLibrary(entries);
      showLibraryCount();
      savedIds = new Set(entries.map((e) => text(e && e.id)));
      if (added >= 0) {
        libList.insertAdjacentHTML("afterbegin", shown.slice(0, added).map(libraryRowHTML).join(""));
        library.drawn += added;
        watchLibraryEnd();
        return;
      }
      library.drawn = 0;
      libList.textContent = "";
      drawLibraryChunk();
    }, noop).then(loadDescriptions);
  }

  // Takes a track's entry, and its row when drawn, out of the view; gives what putLibraryRowBack needs.
  function takeLibraryRow(id) {
    const at = library.entries.findIndex((e) => text(e && e.id) === id);
    if (at < 0) return null;
    const entry = library.entries[at];
    const shownAt = library.shown.indexOf(entry);
    const taken = { entries: library.entries, shown: library.shown, at: at, shownAt: shownAt, entry: entry, drawn: shownAt >= 0 && shownAt < library.drawn };
    library.body = "";
    library.entries.splice(at, 1);
    if (shownAt >= 0) library.shown.splice(shownAt, 1);
    library.count = Number(library.count) - 1;
    if (taken.drawn) {
      library.drawn -= 1;
      libList.children[shownAt].remove();
    }
    showLibraryCount();
    watchLibraryEnd();
    return taken;
  }

  // Undoes takeLibraryRow, unless a library load has replaced the listing meanwhile; a filter typed
  // meanwhile draws the list anew.
  function putLibraryRowBack(taken) {
    if (!taken || taken.entries !== library.entries) return;
    library.body = "";
    library.entries.splice(taken.at, 0, taken.entry);
    library.count = Number(library.count) + 1;
    if (taken.shown !== library.shown) {
      drawFiltered();
      return;
    }
    if (taken.shownAt >= 0) library.shown.splice(taken.shownAt, 0, taken.entry);
    if (taken.drawn) {
      const next = libList.children[taken.shownAt];
      if (next) next.insertAdjacentHTML("beforebegin", libraryRowHTML(taken.entry));
      else libList.insertAdjacentHTML("beforeend", libraryRowHTML(taken.entry));
      library.drawn += 1;
    }
    showLibraryCount();
    watchLibraryEnd();
  }

  // The file manager opens the save folder with the track's file selected; the bridge finds the file by
  // the track's id.
  function showInFolder(id, title) {
    native("/native/show?id=" + encodeURIComponent(id)).then((r) => {
      if (typeof r.error === "string") toast("Cannot show “" + text(title) + "”: " + r.error, true);
      else if (present(r.dir)) toast("Showing “" + text(title) + "” in " + text(r.dir));
    }, noop);
  }

  libReveal.addEventListener("click", () => {
    native("/native/reveal").then((r) => {
      if (present(r.error)) toast(r.error, true);
      else if (present(r.dir)) toast("Opened " + text(r.dir));
    }, noop);
  });
  libRefresh.addEventListener("click", () => loadLibrary());

  // ---- keyboard ----

  // Escape takes away the toast, unless a field has used the key already (the library filter clears).
  document.addEventListener("keydown", (ev) => {
    if (ev.key === "Escape" && !ev.defaultPrevented && !toastEl.hidden) hideToast();
  });

  // The left and right arrows step back and forth through the playing track, as in other players.
  const SEEK_KEYS = { ArrowLeft: -1, ArrowRight: 1 };

  document.addEventListener("keydown", (ev) => {
    if ((ev.code !== "Space" && !(ev.code in SEEK_KEYS)) || !current) return;
    const el = document.activeElement;
    const tag = el ? el.tagName : "";
    // Fields keep their keys: a slider's arrows move the slider, a text's move the caret.
    if (tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT") return;
    if (ev.code in SEEK_KEYS) {
      if (ev.altKey || ev.ctrlKey || ev.metaKey || ev.shiftKey) return;
      ev.preventDefault();
      seekTo(audio.currentTime + SEEK_KEYS[ev.code] * SEEK_STEP);
      return;
    }
    // Suppressing the default also keeps a focused button from being clicked by the same key.
    ev.preventDefault();
    if (audio.paused) audio.play().catch(noop);
    else audio.pause();
  });

  // ---- start-up ----

  function checkUpdate() {
    native("/native/update").then((u) => {
      if (u.error || u.outdated !== true) return;
      const url = text(u.url);
      // Only web addresses become a link; anything else is shown as plain text.
      let link = esc(url);
      try {
        const proto = new URL(url, window.location.href).protocol;
        if (proto === "http:" || proto === "https:") link = '<a href="' + esc(url) + '">' + esc(url) + "</a>";
      } catch (e) {
        // not an address: keep the plain text
      }
      updateBox.innerHTML =
        '<p class="hint">A newer build is published: <b>' + esc(u.latest) + "</b> (you have " + esc(u.current) + "). Download: " + link + "</p>";
      toast("Version " + text(u.latest) + " is available");
    }, noop);
  }

  function boot() {
    const settingsRead = native("/native/settings").then((s) => {
      autoSave = s.autoSave === true;
      setDir.value = text(s.saveDir);
      setAutosave.checked = s.autoSave === true;
      setCheck.checked = s.checkOnUp === true;
      if (typeof s.volume === "number" && Number.isFinite(s.volume)) {
        plVol.value = String(s.volume);
        audio.volume = Math.min(1, Math.max(0, s.volume / 100));
        showVolume(Number(plVol.value));
      }
      if (s.checkOnUp === true) checkUpdate();
    }, noop);
    restoreQueue(settingsRead);

    native("/native/info").then((i) => {
      const pairs = [
        ["Version", i.version],
        ["Platform", i.os],
        ["Server", i.api],
        ["Saves to", i.musicDir],
        ["Data", i.dataDir],
      ];
      aboutList.innerHTML = pairs.map((p) => "<dt>" + p[0] + "</dt><dd>" + esc(p[1]) + "</dd>").join("");
      // Only a window can show the system's folder chooser (not -no-gui in a browser).
      setChoose.hidden = i.folderChooser !== true;
    }, noop);

    const status = api("/api/stats").then(
      (s) => {
        if (s.engine === "online") {
          engineStatus.className = "status on";
          const q = s.queue;
          engineText.textContent = "engine online" + (q !== undefined && q !== null && q !== 0 ? " · queue " + text(q) : "");
        } else {
          engineStatus.className = "status off";
          engineText.textContent = "engine offline";
        }
      },
      () => {
        engineStatus.className = "status off";
        engineText.textContent = "offline";
      }
    );

    api("/api/genres").then((g) => {
      const list = Array.isArray(g.genres) ? g.genres : [];
      const options = list
        .map((x) => {
          const name = esc(x && x.genre);
          return '<option value="' + name + '">' + name + "</option>";
        })
        .join("");
      genreSelect.insertAdjacentHTML("beforeend", options);
      browseGenre.insertAdjacentHTML("beforeend", options);
      dropAskedGenres();
    }, noop);

    // A large library's listing is bulky to read: it waits until the service status, which the user
    // sees first, has arrived, or a second has passed. It is read for `savedIds`; no row is drawn yet.
    // Queue cards restored from an earlier run may have been drawn before it: they are marked once it is in.
    Promise.race([status, new Promise((done) => setTimeout(done, 1000))])
      .then(() => loadLibrary())
      .then(() => markSaved());
    // Saves still under way (a reload of the page) show at once.
    followSaves();
  }

  boot();
})();
