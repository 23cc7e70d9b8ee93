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
  Application app([&](const std::string& d) { failures.push_back(d); });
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
  Application app([&](const std::string& d) { failures.push_back(d); });
  auto window = std::make_shared<ProbeWindow>(journal);
  window->onActivate = [] { throw Failure("cannot resolve host \"x\": unknown"); };
  app.Show(window);
  app.Run();
  EXPECT_EQ(failures, (std::vector<std::string>{"cannot resolve host \"x\": unknown"}));
  EXPECT_TRUE(window->loaded());  // no unload happened on that path
}

}  // namespace
}  // namespace korvane
