// The window's desktop as both hosts share it: asks made on server threads are done on the window's
// thread, one chooser at a time, and every ask is answered when the window goes.
#include "shell/window_desktop.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using vt::bridge::FolderChoice;
using namespace std::chrono_literals;

// A toolkit whose dispatch queue the test runs itself, on the test's thread as the window's thread.
class QueuedDesktop final : public vt::shell::WindowDesktop {
  public:
    // Runs the next posted task; false when none comes within 20 s.
    bool runNextTask() {
        std::function<void()> task;
        {
            std::unique_lock hold(m_);
            if (!posted_.wait_for(hold, 20s, [this] { return !tasks_.empty(); })) return false;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
        return true;
    }
    // The chooser's answer, as the user gives it.
    void answerChooser(std::size_t which, FolderChoice choice) {
        shownChoosers.at(which).done(std::move(choice));
    }

    struct Shown {
        std::string startFolder;
        std::function<void(FolderChoice)> done;
        std::thread::id thread;
    };
    std::vector<Shown> shownChoosers;
    std::vector<std::pair<std::string, std::thread::id>> shownFiles;

  protected:
    bool post(std::function<void()> task) override {
        std::lock_guard hold(m_);
        tasks_.push_back(std::move(task));
        posted_.notify_all();
        return true;
    }
    void showChooser(const std::string& startFolder, std::function<void(FolderChoice)> done) override {
        shownChoosers.push_back({startFolder, std::move(done), std::this_thread::get_id()});
    }
    void showFile(const std::string& file, const std::string&) override {
        shownFiles.emplace_back(file, std::this_thread::get_id());
    }

  private:
    std::mutex m_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> tasks_;
};

class WindowDesktopTest : public ::testing::Test {
  protected:
    // A chooser asked for on a thread of its own, as a server thread asks. The thread is left to its end,
    // so an ask never answered fails its wait instead of holding the test.
    std::future<FolderChoice> askFromServerThread(const std::string& start) {
        auto answer = std::make_shared<std::promise<FolderChoice>>();
        std::future<FolderChoice> got = answer->get_future();
        std::thread([desktop = desktop, answer, start] {
            answer->set_value(desktop->chooseFolder(start));
        }).detach();
        return got;
    }
    // Every ask left is answered as the window goes.
    void TearDown() override { desktop->close(); }
    static bool answered(std::future<FolderChoice>& f) {
        return f.wait_for(20s) == std::future_status::ready;
    }
    static bool stillWaiting(std::future<FolderChoice>& f) {
        return f.wait_for(50ms) == std::future_status::timeout;
    }

    std::shared_ptr<QueuedDesktop> desktop = std::make_shared<QueuedDesktop>();
    const std::thread::id windowThread = std::this_thread::get_id();
};

TEST_F(WindowDesktopTest, TheChooserIsShownOnTheWindowThreadAndItsAnswerReachesTheAsker) {
    auto asked = askFromServerThread("/music");
    ASSERT_TRUE(desktop->runNextTask());
    ASSERT_EQ(desktop->shownChoosers.size(), 1u);
    EXPECT_EQ(desktop->shownChoosers[0].startFolder, "/music");
    EXPECT_EQ(desktop->shownChoosers[0].thread, windowThread);
    EXPECT_TRUE(stillWaiting(asked)); // until the user answers

    desktop->answerChooser(0, {FolderChoice::Outcome::chosen, "/picked", ""});
    ASSERT_TRUE(answered(asked));
    FolderChoice got = asked.get();
    EXPECT_EQ(got.outcome, FolderChoice::Outcome::chosen);
    EXPECT_EQ(got.folder, "/picked");
}

TEST_F(WindowDesktopTest, ASecondChooserWhileOneIsOpenShowsNothing) {
    auto first = askFromServerThread("/a");
    ASSERT_TRUE(desktop->runNextTask());
    auto second = askFromServerThread("/b");
    ASSERT_TRUE(desktop->runNextTask());
    ASSERT_TRUE(answered(second));
    EXPECT_EQ(second.get().outcome, FolderChoice::Outcome::busy);
    EXPECT_EQ(desktop->shownChoosers.size(), 1u);
    EXPECT_TRUE(stillWaiting(first));

    desktop->answerChooser(0, {FolderChoice::Outcome::cancelled, "", ""});
    ASSERT_TRUE(answered(first));
    EXPECT_EQ(first.get().outcome, FolderChoice::Outcome::cancelled);
    // Once it is closed, the next ask shows a chooser again.
    auto third = askFromServerThread("/c");
    ASSERT_TRUE(desktop->runNextTask());
    EXPECT_EQ(desktop->shownChoosers.size(), 2u);
    desktop->answerChooser(1, {FolderChoice::Outcome::cancelled, "", ""});
    ASSERT_TRUE(answered(third));
}

TEST_F(WindowDesktopTest, TheWindowGoingAnswersEveryAskAndLaterOnesAtOnce) {
    auto shown = askFromServerThread("/a");
    ASSERT_TRUE(desktop->runNextTask());
    auto queued = askFromServerThread("/b"); // its task never runs before the window goes
    EXPECT_TRUE(stillWaiting(queued));

    desktop->close();
    for (auto* f : {&shown, &queued}) {
        ASSERT_TRUE(answered(*f));
        FolderChoice got = f->get();
        EXPECT_EQ(got.outcome, FolderChoice::Outcome::failed);
        EXPECT_EQ(got.error, "the window has closed");
    }
    // The task left in the queue shows nothing, and an answer the gone chooser still gives reaches no one.
    ASSERT_TRUE(desktop->runNextTask());
    EXPECT_EQ(desktop->shownChoosers.size(), 1u);
    desktop->answerChooser(0, {FolderChoice::Outcome::chosen, "/late", ""});

    auto after = askFromServerThread("/c");
    ASSERT_TRUE(answered(after));
    EXPECT_EQ(after.get().error, "the window has closed");
    EXPECT_EQ(desktop->showInFolder("/m/x.mp3", "/m"), "the window has closed");
    EXPECT_TRUE(desktop->shownFiles.empty());
}

TEST_F(WindowDesktopTest, TheFileIsShownOnTheWindowThreadWithoutWaiting) {
    std::string error =
        std::async(std::launch::async, [this] { return desktop->showInFolder("/m/x.mp3", "/m"); }).get();
    EXPECT_EQ(error, "");
    EXPECT_TRUE(desktop->shownFiles.empty()); // not yet: the window's thread shows it
    ASSERT_TRUE(desktop->runNextTask());
    ASSERT_EQ(desktop->shownFiles.size(), 1u);
    EXPECT_EQ(desktop->shownFiles[0].first, "/m/x.mp3");
    EXPECT_EQ(desktop->shownFiles[0].second, windowThread);
}

} // namespace
