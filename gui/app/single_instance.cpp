#include "single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>

QString SingleInstance::default_folder() {
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QDir(QString::fromLocal8Bit(runtime)).exists()) return QString::fromLocal8Bit(runtime);
  return QDir::tempPath();
}

SingleInstance::SingleInstance(const QString& folder) {
  const QString where = folder.isEmpty() ? default_folder() : folder;
  // The temporary folder is shared by every user: the name carries the user
  // id, and the file is opened without following a link someone else made.
  path_ = QDir(where).filePath(QStringLiteral("fennick-%1.lock").arg(::getuid()));
  const QByteArray name = QFile::encodeName(path_);
  const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    error_ = QStringLiteral("%1: %2").arg(path_, QString::fromLocal8Bit(std::strerror(errno)));
    return;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    held_by_another_ = errno == EWOULDBLOCK;
    if (!held_by_another_) error_ = QStringLiteral("%1: %2").arg(path_, QString::fromLocal8Bit(std::strerror(errno)));
    ::close(fd);
    return;
  }
  fd_ = fd;
}

SingleInstance::~SingleInstance() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock; the file stays for the next start
}
