// axe-core's WCAG 2.1 A and AA rules run inside a page, and a contrast measure for what axe leaves
// unmeasured (text on a gradient, a disabled control, a placeholder).
import fs from "node:fs";
import { createRequire } from "node:module";

const AXE_SOURCE = fs.readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
export const WCAG_TAGS = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"];
// AA: 4.5 for normal text, 3 for large text (24 px, or 18.66 px bold).
export const AA_TEXT = 4.5;

async function injectAxe(page) {
  if (await page.evaluate(() => typeof window.axe === "object")) return;
  await page.evaluate(AXE_SOURCE);
}

// axe over `context` (a selector, or the whole document): its results, limited to the WCAG tags.
export async function runAxe(page, context = null) {
  await injectAxe(page);
  return page.evaluate(
    ([context, tags]) => window.axe.run(context || document, { runOnly: { type: "tag", values: tags }, resultTypes: ["violations", "incomplete"] }),
    [context, WCAG_TAGS]
  );
}

// One line per offending element: rule, impact, what to fix, where.
export function describe(violations) {
  return violations
    .flatMap((v) => v.nodes.map((n) => `${v.id} (${v.impact}): ${v.help} — ${n.target.join(" ")}: ${n.failureSummary.replace(/\s+/g, " ")}`))
    .join("\n");
}

// Fails with every violation axe finds over `context`. Text that axe could not measure because it stands
// on a gradient (the primary buttons) is measured here at every stop of the gradient; any other text it
// could not measure fails too, as a check not made.
export async function expectNoViolations(page, what, context = null) {
  const r = await runAxe(page, context);
  const problems = [describe(r.violations)].filter(Boolean);
  for (const rule of r.incomplete.filter((v) => v.id === "color-contrast")) {
    for (const node of rule.nodes) {
      const target = node.target.join(" ");
      const reason = node.any.map((c) => c.data && c.data.messageKey).find(Boolean) || "unknown";
      if (reason !== "bgGradient") problems.push(`color-contrast not measurable (${reason}) — ${target}`);
      else {
        const c = await lowestContrast(page, target);
        if (c < AA_TEXT) problems.push(`color-contrast ${c.toFixed(2)} on a gradient — ${target}`);
      }
    }
  }
  if (problems.length) throw new Error(`${what}:\n${problems.join("\n")}`);
  return r;
}

// The lowest contrast of an element's text against what lies behind it, measured from the computed
// styles: every stop of a gradient counts, the element's opacity and brightness filter apply to text and
// background alike. `pseudo` measures e.g. "::placeholder".
export async function lowestContrast(page, selector, pseudo = null) {
  return page.evaluate(measure, { selector, pseudo, focus: false });
}

// The contrast of the focused element's focus indicator (WCAG asks 3:1 of a non-text mark): its outline
// against what surrounds it, or for a text field its border against the inside and the outside alike.
// 0 when it shows neither.
export async function focusContrast(page) {
  return page.evaluate(measure, { selector: null, pseudo: null, focus: true });
}

// Runs in the page.
function measure({ selector, pseudo, focus }) {
  const el = selector ? document.querySelector(selector) : document.activeElement;
  if (!el) throw new Error(`no ${selector}`);
  const parse = (s) => {
    const m = s.match(/rgba?\(([^)]+)\)/);
    if (!m) return null;
    const p = m[1].split(/[\s,/]+/).filter(Boolean).map(Number);
    return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1];
  };
  const colours = (s) => (s.match(/rgba?\([^)]+\)/g) || []).map(parse);
  const over = (top, below) => [0, 1, 2].map((i) => top[i] * top[3] + below[i] * (1 - top[3])).concat(1);
  const lum = (c) => {
    const a = c.slice(0, 3).map((v) => {
      v /= 255;
      return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4);
    });
    return 0.2126 * a[0] + 0.7152 * a[1] + 0.0722 * a[2];
  };
  const ratio = (a, b) => {
    const [x, y] = [lum(a), lum(b)];
    return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05);
  };
  // An element's own background: one colour, one per stop of a gradient, or none.
  const own = (n) => {
    const cs = getComputedStyle(n);
    if (cs.backgroundImage.includes("gradient")) return colours(cs.backgroundImage);
    const bg = parse(cs.backgroundColor);
    return bg && bg[3] > 0 ? [bg] : [];
  };
  // What lies behind: the backgrounds from `from` up to the first opaque one, over the page's.
  const behind = (from) => {
    const layers = [];
    for (let n = from; n; n = n.parentElement) {
      const layer = own(n);
      if (layer.length) layers.push(layer);
      if (layer.length && layer.every((c) => c[3] === 1)) break;
    }
    let out = [[0, 0, 0, 1]];
    for (const layer of layers.reverse()) out = layer.flatMap((c) => out.map((b) => over(c, b)));
    return out;
  };
  const cs = getComputedStyle(el);
  const around = behind(el.parentElement);
  if (focus) {
    if (cs.outlineStyle !== "none" && parseFloat(cs.outlineWidth) >= 2) {
      const ring = parse(cs.outlineColor);
      return Math.min(...around.map((b) => ratio(over(ring, b), b)));
    }
    if (parseFloat(cs.borderTopWidth) >= 1) {
      const ring = parse(cs.borderTopColor);
      const inside = behind(el);
      return Math.min(...around.concat(inside).map((b) => ratio(over(ring, b), b)));
    }
    return 0;
  }
  const opacity = Number(cs.opacity);
  const b = cs.filter.match(/brightness\(([\d.]+)\)/);
  const bright = (c) => c.slice(0, 3).map((v) => Math.min(255, v * (b ? Number(b[1]) : 1))).concat(1);
  const fgStyle = getComputedStyle(el, pseudo);
  const fg = parse(fgStyle.color);
  fg[3] *= pseudo ? Number(fgStyle.opacity) : 1;
  const mine = own(el).length ? own(el) : [[0, 0, 0, 0]];
  const ratios = [];
  for (const under of around) {
    for (const layer of mine) {
      const base = over(layer, under);
      // The element's opacity blends its text and background alike with what lies under it.
      const shownBg = over([...bright(base).slice(0, 3), opacity], under);
      const shownFg = over([...bright(over(fg, base)).slice(0, 3), opacity], under);
      ratios.push(ratio(shownFg, shownBg));
    }
  }
  return Math.min(...ratios);
}
