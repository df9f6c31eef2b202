// One logging call per level, printf-style.
//
// On the device every line goes to syslog (facility user, under the default
// identity). With DEVICE_ROOT set every line goes to <root>/var/log/<program>.log
// instead, so that tests can read it; that file is capped (see below). Secrets
// (PINs, PUKs, passwords, APN credentials) are masked before the line is emitted.
//
// A caller only formats its line into a bounded in-memory queue; one writer
// thread per process writes what is queued. No line is dropped: a full queue
// makes the caller wait. The queue is written out at exit, at SIGTERM/SIGINT
// (default disposition), and when a fatal signal (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL, SIGABRT) ends the process. A process that leaves with _exit() or
// takes SIGTERM itself calls log_flush() first.
//
// The file under a device root is kept below kLogFileCap bytes: a full file is
// renamed to "<program>.log.0" (replacing the older one) and a new one begun
// (KR_LOG_FILE_CAP, in bytes, raises the cap for a test that reads a long run).
// A line that repeats the one before it is counted, not written again, and the
// count follows as "last message repeated N times" once the run ends.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace common {

enum class LogLevel { Debug, Info, Warning, Error };

constexpr size_t kLogFileCap = 1024 * 1024;

// Names the log (the <program>.log file); defaults to the program's short name.
void log_init(const char* program);

void log_message(LogLevel level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void log_vmessage(LogLevel level, const char* fmt, va_list ap);

// Also echo every line to stderr (for interactive tools).
void log_to_stderr(bool on);

// Returns once every line logged before the call is written (with a pending
// repeat count).
void log_flush();

// Writes what is queued with async-signal-safe calls only; for a handler that
// is about to end the process (the log's own handlers do this already).
void log_flush_from_signal();

// Hooks for tests of the writer.
namespace log_test {
// While paused the writer takes nothing from the queue.
void pause_writer(bool on);
// A forked child writes its lines at once; this gives it a writer of its own.
void restart_writer_in_child();
// Callers now waiting for room in the queue.
int blocked_callers();
// How often the writer looks for a removed or renamed file (1000 ms by default).
void set_reopen_check_ms(int ms);
}  // namespace log_test

}  // namespace common

#define LOG_D(...) ::common::log_message(::common::LogLevel::Debug, __VA_ARGS__)
#define LOG_I(...) ::common::log_message(::common::LogLevel::Info, __VA_ARGS__)
#define LOG_W(...) ::common::log_message(::common::LogLevel::Warning, __VA_ARGS__)
#define LOG_E(...) ::common::log_message(::common::LogLevel::Error, __VA_ARGS__)
