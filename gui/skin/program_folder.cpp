/*
 * Answers with the override when one is set, otherwise with the application's own directory, under
 * a mutex so that threads may ask while it changes.
 */
#include "program_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QMutex>

namespace skin {
namespace {

QMutex folder_lock;
QString folder_override;

QString with_slash(QString folder) {
  if (!folder.endsWith('/')) folder += '/';
  return folder;
}

}  // namespace

QString program_folder() {
  QMutexLocker hold(&folder_lock);
  if (!folder_override.isEmpty()) return folder_override;
  return with_slash(QCoreApplication::applicationDirPath());
}

void set_program_folder(const QString& folder) {
  QMutexLocker hold(&folder_lock);
  // Made absolute now, so a later change of working directory does not move it.
  folder_override = folder.isEmpty() ? QString() : with_slash(QDir(folder).absolutePath());
}

QString image_folder() { return program_folder() + "image/"; }

}  // namespace skin
