// fennick: the GUI program. Start-up records the start, picks the interface
// language before any window exists, refuses to run twice, attaches the
// disk images given with --image and shows the main window for the life of
// the process.
#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <cstdio>

#include "CFennickDlg.h"
#include "CMessageDlg.h"
#include "activity_log.h"
#include "crash_report.h"
#include "gui_state.h"
#include "language.h"
#include "single_instance.h"
#include "skin_demo.h"
#include "window_render.h"

namespace {

struct Options {
  bool skin_demo = false;
  QString render_path;  // render the window to this PNG and quit
  int language = 0;     // 0: the saved choice or the environment's
  QStringList images;
};

Options parse_options(const QApplication& app) {
  QCommandLineParser parser;
  parser.setApplicationDescription(
      "Vantorel Fennick: finds lost and deleted files on disks and disk images and recovers them.\n"
      "Disk images given with --image are listed first, before the computer's disks\n"
      "(also taken from FENNICK_IMAGES, a colon-separated list).");
  parser.addHelpOption();
  parser.addVersionOption();
  const QCommandLineOption image("image", "Attach a disk image (may be given more than once).", "path");
  const QCommandLineOption language("language", "Use this interface language (English 9, German 7).", "number");
  const QCommandLineOption demo("skin-demo", "Show every skinned control with the installed artwork.");
  const QCommandLineOption render("render", "Render the window to a PNG file and quit.", "file");
  parser.addOptions({image, language, demo, render});
  parser.process(app);
  Options options;
  options.images = parser.values(image);
  options.skin_demo = parser.isSet(demo);
  options.render_path = parser.value(render);
  options.language = parser.value(language).toInt();
  return options;
}

// Renders or shows `window`; the process's exit status.
int present(QWidget& window, const Options& options, QApplication& app) {
  if (!options.render_path.isEmpty()) {
    window.ensurePolished();
    if (!skin::render_to_png(&window, options.render_path)) {
      std::fprintf(stderr, "fennick: cannot write %s\n", qUtf8Printable(options.render_path));
      return 1;
    }
    return 0;
  }
  window.show();
  return app.exec();
}

}  // namespace

// Help needs no display: without one, Qt's offscreen platform serves.
void allow_help_without_display(int argc, char* argv[]) {
  for (int i = 1; i < argc; ++i) {
    const QByteArray arg(argv[i]);
    if ((arg == "-h" || arg == "--help" || arg == "--help-all" || arg == "-v" || arg == "--version") &&
        qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
      qputenv("QT_QPA_PLATFORM", "offscreen");
    }
  }
}

// An image that cannot be read is refused before any window opens, as
// fennick-cli refuses it; the reason is printed.
bool images_readable(const QStringList& images) {
  bool readable = true;
  for (const QString& image : images) {
    QFile file(image);
    if (!file.open(QIODevice::ReadOnly)) {
      std::fprintf(stderr, "fennick: cannot attach image %s: %s\n", qUtf8Printable(image),
                   qUtf8Printable(file.errorString()));
      readable = false;
    }
  }
  return readable;
}

int main(int argc, char* argv[]) {
  crash_report::register_at_start();
  allow_help_without_display(argc, argv);
  if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
      qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    std::fprintf(stderr,
                 "fennick: no display to show a window on (DISPLAY is not set); start it on a desktop, or use "
                 "fennick-cli\n");
    return 1;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName("fennick");
  QApplication::setOrganizationName("fennick");
  QApplication::setApplicationVersion("5.5.0.0");
  const Options options = parse_options(app);
  if (!images_readable(options.images)) return 2;
  ActivityLog::instance().record({kEventProgramStart, 0, 0, QString()});

  select_start_language();
  if (options.language != 0 && !select_language(options.language) && active_language() != options.language) {
    std::fprintf(stderr, "fennick: language %d is not installed\n", options.language);
    return 2;
  }
  if (options.skin_demo) {
    SkinDemoDialog demo;
    return present(demo, options, app);
  }

  const SingleInstance instance;
  if (instance.held_by_another()) {
    CMessageDlg::show_message(get_text(2050), QString(), 0);
    return 0;
  }
  if (!instance.acquired()) {
    std::fprintf(stderr, "fennick: cannot take the single-instance lock (%s); going on\n",
                 qUtf8Printable(instance.error()));
  }
  // Attached when the engine starts (the location page), before the disks
  // are listed, as fennick-cli does.
  GuiState::instance().images_to_attach = options.images;

  CFennickDlg window;
  return present(window, options, app);
}
