#include "diagnostics/debug_log.h"

#include <string>

#include "diagnostics/time_stamp.h"
#include "base/failure.h"
#include "base/quote.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "base/unicode.h"

namespace korvane {
namespace {

constexpr std::u16string_view kEndOfLine = u"\r\n";

std::u16string Decimal(std::int16_t value) { return FromAscii(std::to_string(value)); }

}  // namespace

DebugLog::DebugLog(Process& process, FileSystem& files, Clock& clock)
    : process_(process), files_(files), clock_(clock) {}

DebugLog::~DebugLog() = default;

std::u16string DebugLog::Path() {
  // The separator is added even after a folder that ends with one, such as the root.
  std::u16string path = process_.ProgramFolder();
  path += kPathSeparator;
  path += kFileName;
  return path;
}

bool DebugLog::Exists() { return files_.PlainFileExists(Path()); }

template <typename Lines>
void DebugLog::WriteRecord(Lines lines) {
  const std::u16string path = Path();
  if (handle_) {
    // Still open from the record that failed inside: say what failed there too.
    throw Failure("File already open: " + Quoted(EncodeUtf8(path)) + " (after " + openFailure_ +
                  ")");
  }
  handle_ = files_.OpenAppend(path);
  try {
    const std::u16string stamp = TimeStamp(clock_);
    handle_->Write(files_.EncodeText(lines(stamp)));
  } catch (const std::exception& failure) {
    openFailure_ = failure.what();
    throw;
  }
  std::unique_ptr<AppendFile> file = std::move(handle_);
  file->Close();
}

void DebugLog::WriteArgumentError(std::u16string_view commandLine) {
  WriteRecord([&](const std::u16string& stamp) {
    std::u16string text = stamp + u" Argument Error";
    text += kEndOfLine;
    text += u"CommandLine = ";
    text += commandLine;
    text += kEndOfLine;
    return text;
  });
}

void DebugLog::WriteCommandLine(std::u16string_view commandLine) {
  WriteRecord([&](const std::u16string& stamp) {
    std::u16string text(kEndOfLine);
    text += stamp + u" CommandLine = ";
    text += commandLine;
    text += kEndOfLine;
    return text;
  });
}

void DebugLog::WriteRuntimeFailure(std::string_view description) {
  WriteRecord([&](const std::u16string& stamp) {
    // The description follows the stamp directly, with no space.
    std::u16string text = stamp + DecodeUtf8(description);
    text += kEndOfLine;
    return text;
  });
}

void DebugLog::WriteDelivery(std::u16string_view host, std::int16_t facility, std::int16_t severity,
                             std::u16string_view message) {
  WriteRecord([&](const std::u16string& stamp) {
    std::u16string text = stamp + u" Message Sent To ";
    text += host;
    text += kEndOfLine;
    text += u"Facility: " + Decimal(facility);
    text += kEndOfLine;
    text += u"Severity: " + Decimal(severity);
    text += kEndOfLine;
    text += u"Message: ";
    text += message;
    text += kEndOfLine;
    text += kEndOfLine;
    return text;
  });
}

}  // namespace korvane
