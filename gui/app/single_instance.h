// One fennick per user: a lock file held with flock() for the life of the
// process. The lock goes with the process, so a crashed instance never
// leaves a stale lock behind.
#pragma once

#include <QString>

class SingleInstance {
 public:
  // Takes the lock in `folder` (default_folder() when empty).
  explicit SingleInstance(const QString& folder = QString());
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // True when this process holds the lock; false when another instance
  // does, or when the lock file cannot be made (then error() says why).
  bool acquired() const { return fd_ >= 0; }
  bool held_by_another() const { return held_by_another_; }
  QString error() const { return error_; }
  QString path() const { return path_; }

  // $XDG_RUNTIME_DIR (private to the user), else the temporary folder.
  static QString default_folder();

 private:
  int fd_ = -1;
  bool held_by_another_ = false;
  QString path_;
  QString error_;
};
