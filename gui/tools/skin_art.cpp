// skin_art: paints every picture of the GUI's image folder.
//
//   skin_art OUTPUT_FOLDER   write all pictures under OUTPUT_FOLDER
//   skin_art --list          print name, size and frame layout of each
//
// The pictures are described in art_table.cpp; run gui/tools/make_art to
// rebuild res/image/. Needs no display (QT_QPA_PLATFORM=offscreen works).
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSet>
#include <QTextStream>
#include <cstdio>

#include "art.h"

namespace {

// Goes by the suffix alone, in any letter case: "a.JPG" counts as opaque, "a.png" does not. render
// takes the pixel format and background from this answer and write_all the save quality, so both
// follow a change made here.
bool opaque_format(const QString& name) {
  const QString suffix = QFileInfo(name).suffix().toLower();
  return suffix == "bmp" || suffix == "jpg" || suffix == "jpeg";
}

QImage render(const art::Still& still) {
  const bool opaque = opaque_format(still.name);
  QImage image(still.size, opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
  // A new QImage has uninitialised pixels, so the fill must come before any painting. Whatever the
  // paint function leaves bare stays white or transparent.
  image.fill(opaque ? Qt::white : Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
  still.paint(painter, still.size);
  painter.end();
  return image;
}

// Each frame starts from a fresh transparent image, so the paint function has to draw the whole
// picture for every index from 0 to frames - 1; nothing carries over from the frame before.
std::vector<QImage> render_frames(const art::Animation& animation) {
  std::vector<QImage> frames;
  for (int index = 0; index < animation.frames; ++index) {
    QImage image(animation.size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing);
    animation.paint(painter, animation.size, index, animation.frames);
    // The painter must let go of the image before the vector takes its copy.
    painter.end();
    frames.push_back(image);
  }
  return frames;
}

// Button strips (btn_*, button_* and the message box's OK and Cancel) hold
// four frames side by side.
QString layout_of(const QSize& size, bool strip) {
  if (!strip) return QString("%1 x %2").arg(size.width()).arg(size.height());
  // %2 is used twice, so a strip of 300 by 24 reads "300 x 24 (4 frames of 75 x 24)". The division
  // drops a remainder, so the frame width is exact only for widths divisible by 4.
  return QString("%1 x %2 (4 frames of %3 x %2)").arg(size.width()).arg(size.height()).arg(size.width() / 4);
}

// Only the last path component counts, so the folder has no influence. The prefixes accept any
// ending, while the two message box names must match in full.
bool is_strip(const QString& name) {
  const QString base = QFileInfo(name).fileName();
  return (base.startsWith("btn_") || base.startsWith("button_") || base == "message_ok.png" ||
          base == "message_cancel.png");
}

int list_table() {
  QTextStream out(stdout);
  for (const art::Still& still : art::still_table())
    out << still.name << "\t" << layout_of(still.size, is_strip(still.name)) << "\n";
  for (const art::Animation& animation : art::animation_table())
    out << animation.name << "\t" << layout_of(animation.size, false) << ", " << animation.frames << " frames of "
        << animation.delay_cs * 10 << " ms, looping\n";
  return 0;
}

// Reports files in the folder that no table entry makes (renamed or dropped
// pictures), so they can be removed by hand.
void report_strays(const QDir& folder, const QSet<QString>& written) {
  QDirIterator files(folder.path(), QDir::Files, QDirIterator::Subdirectories);
  while (files.hasNext()) {
    // The table's names are relative to the output folder, so the found path is made relative too
    // before the lookup.
    const QString relative = folder.relativeFilePath(files.next());
    if (!written.contains(relative))
      std::fprintf(stderr, "skin_art: %s is not made by the generator\n", qPrintable(relative));
  }
}

// A picture that fails is reported and counted, and the run goes on, so one run shows all
// failures. Stray files are reported but do not change the exit code.
int write_all(const QString& output) {
  QDir folder(output);
  if (!folder.mkpath(".")) {
    std::fprintf(stderr, "skin_art: cannot create %s\n", qPrintable(output));
    return 1;
  }
  QSet<QString> written;
  int failures = 0;
  // Records the name, makes its subfolder and returns the full path. A repeated name counts as a
  // failure but is still written, over the earlier picture.
  auto prepare = [&](const QString& name) {
    if (written.contains(name)) {
      std::fprintf(stderr, "skin_art: %s is in the table twice\n", qPrintable(name));
      ++failures;
    }
    written.insert(name);
    folder.mkpath(QFileInfo(name).path());
    return folder.filePath(name);
  };
  for (const art::Still& still : art::still_table()) {
    const QString path = prepare(still.name);
    // With a null format Qt picks the writer from the suffix. Quality 92 goes to the opaque
    // formats; -1 keeps the writer's default.
    if (!render(still).save(path, nullptr, opaque_format(still.name) ? 92 : -1)) {
      std::fprintf(stderr, "skin_art: cannot write %s\n", qPrintable(path));
      ++failures;
    }
  }
  for (const art::Animation& animation : art::animation_table()) {
    const QString path = prepare(animation.name);
    if (!art::write_gif(path, render_frames(animation), animation.delay_cs, animation.matte)) {
      std::fprintf(stderr, "skin_art: cannot write %s\n", qPrintable(path));
      ++failures;
    }
  }
  report_strays(folder, written);
  std::printf("skin_art: %d pictures in %s\n", int(written.size()), qPrintable(folder.absolutePath()));
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Must exist before anything is painted, since Qt needs the application object for fonts and
  // text.
  QGuiApplication app(argc, argv);
  const QStringList arguments = app.arguments().mid(1);
  if (arguments == QStringList{"--list"}) return list_table();
  // A leading dash is refused so that a mistyped option does not become a folder name. Exit code 2
  // marks wrong usage, 1 a failed run.
  if (arguments.size() != 1 || arguments[0].startsWith("-")) {
    std::fprintf(stderr, "usage: skin_art OUTPUT_FOLDER | --list\n");
    return 2;
  }
  return write_all(arguments[0]);
}
