#include "platform/window_system.h"

#include <gtest/gtest.h>

#include "base/failure.h"

namespace korvane {
namespace {

class ProbeWindow final : public Window {
 public:
  explicit ProbeWindow(std::vector<std::string>& journal)
      : Window(WindowDescription{u"Probe", 0, 0, 10, 10}), journal_(journal) {}
  std::function<void()> onActivate;

 protected:
  void OnLoad() override { journal_.push_back("load"); }
  void OnUnload() override { journal_.push_back("unload"); }
  void OnActivate() override {
    journal_.push_back(visible() ? "activate visible" : "activate hidden");
    if (onActivate) onActivate();
  }

 private:
  std::vector<std::string>& journal_;
};

TEST(Application, ShowLoadsActivatesOnceAndRunsUntilNoWindowIsLeft) {
  std::vector<std::string> journal;
  std::vector<std::string> failures;
  Application app([&](const std::exception& e) { failures.push_back(e.what()); });
  auto window = std::make_shared<ProbeWindow>(journal);
  std::weak_ptr<ProbeWindow> weak = window;
  window->onActivate = [&] {
    weak.lock()->Hide();
    app.Show(weak.lock());  // shown again: no second activation
    weak.lock()->Hide();
    app.DoEvents();
    app.Unload(*weak.lock());
    journal.push_back(weak.lock() ? "window outlives its unload" : "window gone");
  };
  app.Show(window);
  window.reset();
  app.Run();
  EXPECT_EQ(journal, (std::vector<std::string>{"load", "activate visible", "unload",
                                               "window outlives its unload"}));
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(failures.empty());
}

TEST(Application, AFailureThatLeavesAHandlerGoesToTheUntrappedHandler) {
  std::vector<std::string> journal;
  std::vector<std::string> failures;
  Application app([&](const std::exception& e) { failures.push_back(e.what()); });
  auto window = std::make_shared<ProbeWindow>(journal);
  window->onActivate = [] { throw Failure("cannot resolve host \"x\": unknown"); };
  app.Show(window);
  app.Run();
  EXPECT_EQ(failures, (std::vector<std::string>{"cannot resolve host \"x\": unknown"}));
  EXPECT_TRUE(window->loaded());  // no unload happened on that path
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

// Counts its turns; it may forget itself, or another piece, on a given turn.
class CountedWork final : public BackgroundWork {
 public:
  CountedWork(WorkScheduler& scheduler, int forgetOnTurn, BackgroundWork* other = nullptr)
      : scheduler_(scheduler), forgetOnTurn_(forgetOnTurn), other_(other) {}
  void TakeTurn() override {
    if (++turns == forgetOnTurn_) scheduler_.Forget(other_ ? *other_ : *this);
  }
  int turns = 0;

 private:
  WorkScheduler& scheduler_;
  int forgetOnTurn_;
  BackgroundWork* other_;
};

TEST(Application, EachEventPassGivesWatchedWorkOneTurnUntilItIsForgotten) {
  Application application([](const std::exception&) {});
  CountedWork last(application, 0);
  CountedWork self(application, 2);
  CountedWork forgetsLast(application, 1, &last);
  application.Watch(forgetsLast);
  application.Watch(self);
  application.Watch(self);  // watched once
  application.Watch(last);
  for (int pass = 0; pass < 3; ++pass) application.DoEvents();
  // The first pass forgets `last` before its turn comes.
  EXPECT_EQ(forgetsLast.turns, 3);
  EXPECT_EQ(self.turns, 2);
  EXPECT_EQ(last.turns, 0);
}

}  // namespace
}  // namespace korvane
