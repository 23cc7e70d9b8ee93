#include "sender/destination.h"

#include <gtest/gtest.h>

#include "platform/failure.h"
#include "platform/unicode.h"

namespace korvane {
namespace {

TEST(ParseDestination, Forms) {
  const struct {
    std::u16string text;
    Destination expected;
  } cases[] = {
      {u"loghost", {"loghost", 514}},
      {u"127.0.0.1", {"127.0.0.1", 514}},
      {u"127.0.0.1:5514", {"127.0.0.1", 5514}},
      {u"loghost:1", {"loghost", 1}},
      {u"loghost:65535", {"loghost", 65535}},
      {u"[::1]:5514", {"::1", 5514}},
      {u"[::1]", {"::1", 514}},
      {u"::1", {"::1", 514}},
      {u"fe80::1%lo", {"fe80::1%lo", 514}},
      {u"2001:db8::5", {"2001:db8::5", 514}},
      {u"h\u00F6st", {"h\xC3\xB6st", 514}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseDestination(c.text, 514), c.expected) << EncodeUtf8(c.text);
  }
}

TEST(ParseDestination, MalformedTextsAreNamedInTheFailure) {
  const struct {
    std::u16string text;
    const char* why;
  } cases[] = {
      {u"", "the host is empty"},
      {u":514", "the host is empty"},
      {u"[]:514", "the host is empty"},
      {u"loghost:", "the port is missing"},
      {u"loghost:0", "outside 1 to 65535"},
      {u"loghost:65536", "outside 1 to 65535"},
      {u"loghost:99999999999", "outside 1 to 65535"},
      {u"loghost:-1", "not a number"},
      {u"loghost:51a", "not a number"},
      {u"[::1", "not closed"},
      {u"[::1]514", "only a port may follow"},
      {u"[::1]:", "the port is missing"},
  };
  for (const auto& c : cases) {
    try {
      ParseDestination(c.text, 514);
      ADD_FAILURE() << "accepted " << EncodeUtf8(c.text);
    } catch (const Failure& failure) {
      const std::string description = failure.what();
      EXPECT_NE(description.find("\"" + EncodeUtf8(c.text) + "\""), std::string::npos)
          << description;
      EXPECT_NE(description.find(c.why), std::string::npos) << description;
    }
  }
}

}  // namespace
}  // namespace korvane
