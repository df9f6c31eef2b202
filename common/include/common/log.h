// One logging call per level, printf-style.
//
// On the device every line goes to syslog (facility user, under the default
// identity). With DEVICE_ROOT set every line is also appended to
// <root>/var/log/<program>.log so that tests can read it. Secrets (PINs, PUKs,
// passwords, APN credentials) are masked before the line is emitted.
#pragma once

#include <cstdarg>

namespace common {

enum class LogLevel { Debug, Info, Warning, Error };

// Names the log (the <program>.log file); defaults to the program's short name.
void log_init(const char* program);

void log_message(LogLevel level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void log_vmessage(LogLevel level, const char* fmt, va_list ap);

// Also echo every line to stderr (for interactive tools).
void log_to_stderr(bool on);

}  // namespace common

#define LOG_D(...) ::common::log_message(::common::LogLevel::Debug, __VA_ARGS__)
#define LOG_I(...) ::common::log_message(::common::LogLevel::Info, __VA_ARGS__)
#define LOG_W(...) ::common::log_message(::common::LogLevel::Warning, __VA_ARGS__)
#define LOG_E(...) ::common::log_message(::common::LogLevel::Error, __VA_ARGS__)
