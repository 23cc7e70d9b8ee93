#include "platform/win32/event_log.h"

#include <windows.h>

namespace korvane::win32 {
namespace {

// A scheduled task keeps no standard error: the event log is where an administrator looks.
void WriteToSystemLog(const std::wstring& text) {
  const HANDLE source = RegisterEventSourceW(nullptr, L"Korvane");
  if (source == nullptr) return;
  const wchar_t* strings[] = {text.c_str()};
  ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 1, 0, strings, nullptr);
  DeregisterEventSource(source);
}

EventLogWriter& Writer() {
  static EventLogWriter writer = WriteToSystemLog;
  return writer;
}

}  // namespace

void SetEventLogWriter(EventLogWriter writer) { Writer() = std::move(writer); }

void WriteEventLog(const std::wstring& text) {
  if (Writer()) Writer()(text);
}

}  // namespace korvane::win32
