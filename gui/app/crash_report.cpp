/*
 * Prepares everything at start so that the signal handler has little left to do. register_at_start
 * builds the path, copies it into a plain static buffer and only then points the fatal signals at
 * on_fatal. on_fatal reads just that buffer, writes one line and passes the signal on.
 */
#include "crash_report.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <cstring>

namespace crash_report {
namespace {

constexpr const char* kVersionDigits = "05050000";  // 5.5.0.0 as four two-digit numbers
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

char report_file[4096];  // written at start, read by the handler

// Async-signal-safe: only open, write, close, sigaction and raise.
void on_fatal(int signal_number) {
  // O_NOFOLLOW makes open fail on a symbolic link; the report is then skipped, but the signal
  // still ends the process.
  const int fd = ::open(report_file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    char text[] = "fennick ended on signal 00\n";
    // sizeof is 28 with the closing NUL, so the digits sit at 24 and 25; signal 8 gives "08".
    const size_t at = sizeof text - 4;
    text[at] = static_cast<char>('0' + (signal_number / 10) % 10);
    text[at + 1] = static_cast<char>('0' + signal_number % 10);
    ssize_t ignored = ::write(fd, text, sizeof text - 1);
    (void)ignored;
    ::close(fd);
  }
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigaction(signal_number, &fallback, nullptr);
  // The signal is blocked while its handler runs, so this one is delivered on return, by then with
  // the default action.
  raise(signal_number);
}

}  // namespace

QString report_path(const QString& temp_folder, const QString& stamp) {
  return QDir(temp_folder).filePath(QStringLiteral("FennickPro_%1_%2_D.dmp").arg(QLatin1String(kVersionDigits), stamp));
}

QString register_at_start() {
  const QString temp = QDir::tempPath();
  QFile::remove(QDir(temp).filePath(QStringLiteral("FennickPro_report.log")));
  const QString path = report_path(temp, QDateTime::currentDateTime().toString(QStringLiteral("ddMMyyHHmmss")));
  const QByteArray name = QFile::encodeName(path);
  // A path with no room for its NUL leaves the handlers uninstalled.
  if (static_cast<size_t>(name.size()) >= sizeof report_file) return QString();
  std::memcpy(report_file, name.constData(), static_cast<size_t>(name.size()) + 1);
  struct sigaction action = {};
  action.sa_handler = on_fatal;
  sigemptyset(&action.sa_mask);
  for (const int signal_number : kFatalSignals) sigaction(signal_number, &action, nullptr);
  return path;
}

}  // namespace crash_report
