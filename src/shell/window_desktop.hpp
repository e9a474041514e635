#pragma once
// The window's side of bridge::Desktop, shared by both hosts: what the page asks on a server thread is
// carried to the window's thread by the toolkit's own dispatch and done there, never on the asking
// thread. One chooser at a time: a second ask while one is open is answered "busy" and shows nothing.
// Every ask still waiting when the window closes is answered then, and later ones at once.
#include "bridge/desktop.hpp"

#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vt::shell {

class WindowDesktop : public bridge::Desktop, public std::enable_shared_from_this<WindowDesktop> {
  public:
    bridge::FolderChoice chooseFolder(const std::string& startFolder) final {
        auto asked = std::make_shared<std::promise<bridge::FolderChoice>>();
        std::future<bridge::FolderChoice> answer = asked->get_future();
        {
            std::lock_guard hold(mutex_);
            if (closed_) return failure("the window has closed");
            waiting_.push_back(asked);
        }
        std::weak_ptr<WindowDesktop> self = weak_from_this();
        if (!post([self, asked, startFolder] {
                if (auto desktop = self.lock()) desktop->openChooser(asked, startFolder);
            }))
            settle(asked, failure("the window could not be reached"));
        return answer.get();
    }

    std::string showInFolder(const std::string& file, const std::string& folder) final {
        if (isClosed()) return "the window has closed";
        std::weak_ptr<WindowDesktop> self = weak_from_this();
        if (!post([self, file, folder] {
                if (auto desktop = self.lock(); desktop && !desktop->isClosed())
                    desktop->showFile(file, folder);
            }))
            return "the window could not be reached";
        return "";
    }

    // On the window's thread, as the window goes.
    void close() {
        std::vector<std::shared_ptr<std::promise<bridge::FolderChoice>>> left;
        {
            std::lock_guard hold(mutex_);
            closed_ = true;
            left.swap(waiting_);
        }
        for (auto& asked : left)
            asked->set_value(failure("the window has closed"));
    }

  protected:
    // Any thread: has the toolkit run `task` on the window's thread. False when it cannot be handed over.
    virtual bool post(std::function<void()> task) = 0;
    // The window's thread: shows the chooser, modal to the window, opening at `startFolder`, and calls
    // `done` once with the user's answer (before it returns, when the system's dialog blocks).
    virtual void showChooser(const std::string& startFolder,
                             std::function<void(bridge::FolderChoice)> done) = 0;
    // The window's thread: has the file manager show `file` in `folder`.
    virtual void showFile(const std::string& file, const std::string& folder) = 0;

    bool isClosed() const {
        std::lock_guard hold(mutex_);
        return closed_;
    }
    static bridge::FolderChoice failure(std::string why) {
        return {bridge::FolderChoice::Outcome::failed, "", std::move(why)};
    }

  private:
    using Ask = std::shared_ptr<std::promise<bridge::FolderChoice>>;

    void openChooser(const Ask& asked, const std::string& startFolder) {
        if (isClosed()) return; // answered by close()
        if (choosing_) {
            settle(asked, {bridge::FolderChoice::Outcome::busy, "", ""});
            return;
        }
        choosing_ = true;
        std::weak_ptr<WindowDesktop> self = weak_from_this();
        showChooser(startFolder, [self, asked](bridge::FolderChoice choice) {
            if (auto desktop = self.lock()) {
                desktop->choosing_ = false;
                desktop->settle(asked, std::move(choice));
            }
        });
    }

    // Answers an ask once: close() may have answered it already.
    void settle(const Ask& asked, bridge::FolderChoice choice) {
        {
            std::lock_guard hold(mutex_);
            auto at = std::find(waiting_.begin(), waiting_.end(), asked);
            if (at == waiting_.end()) return;
            waiting_.erase(at);
        }
        asked->set_value(std::move(choice));
    }

    bool choosing_ = false; // the window's thread only
    mutable std::mutex mutex_;
    bool closed_ = false;
    std::vector<Ask> waiting_;
};

} // namespace vt::shell
