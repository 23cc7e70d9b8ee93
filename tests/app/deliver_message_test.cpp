#include <gtest/gtest.h>

#include "app/exit_status.h"
#include "module_fixture.h"
#include "sender/automation.h"

namespace korvane {
namespace {

using fakes::Journal;
using fakes::ModuleFixture;

Journal Slices(int n) {
  Journal journal;
  for (int i = 0; i < n; ++i) {
    journal.push_back("sleep 10");
    journal.push_back("events");
  }
  return journal;
}

Journal Concat(std::initializer_list<Journal> parts) {
  Journal all;
  for (const Journal& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(DeliverMessage, OrderOnTheSender) {
  ModuleFixture f;
  ASSERT_EQ(f.Deliver(u"loghost 16 6 Backup finished"), std::nullopt);
  EXPECT_EQ(
      f.journal,
      Concat(
          {Slices(5), {"invoke 4", "invoke 1"}, Slices(5), {"invoke 1", "invoke 505", "unload"}}));
  EXPECT_TRUE(f.module.messageHandedOver());
  EXPECT_FALSE(f.module.DebugMode);
}

TEST(DeliverMessage, ArgumentsGoByReferenceFacilityFirst) {
  ModuleFixture f;
  ASSERT_EQ(f.Deliver(u"loghost -1 300 Backup finished"), std::nullopt);
  const auto& calls = f.sender.calls;
  ASSERT_EQ(calls.size(), 4u);

  EXPECT_EQ(calls[0].kind, InvokeKind::kPropertyPut);
  EXPECT_EQ(calls[0].types, (std::vector<VarType>{VarType::kByRefBstr}));
  EXPECT_EQ(calls[0].references[0], &f.module.TargetHost);
  EXPECT_EQ(calls[0].texts[0], u"loghost");

  EXPECT_EQ(calls[1].id, 1);
  EXPECT_EQ(calls[1].kind, InvokeKind::kPropertyPut);
  EXPECT_EQ(calls[1].types, (std::vector<VarType>{VarType::kBool}));
  EXPECT_EQ(calls[1].numbers[0], kVariantTrue);

  EXPECT_EQ(calls[2].id, 1);
  EXPECT_EQ(calls[2].kind, InvokeKind::kPropertyGet);
  EXPECT_TRUE(calls[2].types.empty());

  // The argument array is reversed: the text first, the facility last.
  EXPECT_EQ(calls[3].id, 505);
  EXPECT_EQ(calls[3].kind, InvokeKind::kMethod);
  EXPECT_EQ(calls[3].types,
            (std::vector<VarType>{VarType::kByRefBstr, VarType::kByRefI2,
                                  VarType::kByRefI2}));
  EXPECT_EQ(
      calls[3].references,
      (std::vector<const void*>{&f.module.MessageText, &f.module.Severity, &f.module.Facility}));
  EXPECT_EQ(calls[3].texts[0], u"Backup finished");
  // Values outside the syslog ranges reach the sender unchanged.
  EXPECT_EQ(calls[3].numbers, (std::vector<std::int16_t>{300, -1}));
}

TEST(DeliverMessage, AnInactiveSenderIsAskedOnceAndSentNothing) {
  for (const Variant& answer : {Variant::Bool(false), Variant{}}) {
    ModuleFixture f;
    f.sender.answer = answer;
    ASSERT_EQ(f.Deliver(u"loghost 16 6 msg"), std::nullopt);
    EXPECT_EQ(f.journal,
              Concat({Slices(5), {"invoke 4", "invoke 1"}, Slices(5), {"invoke 1", "unload"}}));
    EXPECT_FALSE(f.module.messageHandedOver());
  }
}

TEST(DeliverMessage, AnAnswerThatIsNoBooleanIsAnUntrappedFailure) {
  ModuleFixture f;
  Variant text;
  text.vt = VarType::kBstr;
  text.bstrVal = u"maybe";
  f.sender.answer = text;
  EXPECT_EQ(fakes::FailureOf([&] { f.Deliver(u"loghost 16 6 msg"); }), "Type mismatch");
  EXPECT_EQ(f.host.unloads, 0);
}

TEST(DeliverMessage, ASenderFailureEndsTheSequenceAtThatStep) {
  for (const DispId failing : {4, 1, 505}) {
    ModuleFixture f;
    f.sender.failOn = failing;
    EXPECT_EQ(fakes::FailureOf([&] { f.Deliver(u"loghost 16 6 msg"); }),
              "sender failed on " + std::to_string(failing))
        << failing;
    EXPECT_EQ(f.sender.calls.back().id, failing);
    EXPECT_EQ(f.host.unloads, 0);
    EXPECT_FALSE(f.module.messageHandedOver());
  }
}

TEST(DeliverMessage, ARefusedCommandLineNeverReachesTheSender) {
  ModuleFixture f;
  EXPECT_EQ(f.Deliver(u"loghost 16 6"), kExitRefused);
  EXPECT_TRUE(f.sender.calls.empty());
  EXPECT_EQ(f.journal, (Journal{"end 2"}));
}

}  // namespace
}  // namespace korvane
