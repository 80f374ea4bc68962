// fennick: the GUI program. Start-up picks the interface language before any
// window exists, then shows the window asked for.
#include "language.h"
#include "skin_demo.h"
#include "window_render.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>
#include <cstdio>

namespace {

struct Options {
  bool skin_demo = false;
  QString render_path;  // render the window to this PNG and quit
  int language = 0;     // 0: the saved choice or the environment's
};

Options parse_options(const QApplication& app) {
  QCommandLineParser parser;
  parser.setApplicationDescription("Fennick data recovery");
  parser.addHelpOption();
  const QCommandLineOption demo("skin-demo", "Show every skinned control with the installed artwork.");
  const QCommandLineOption render("render", "Render the window to a PNG file and quit.", "file");
  const QCommandLineOption language("language", "Use this interface language (English 9, German 7).", "number");
  parser.addOptions({demo, render, language});
  parser.process(app);
  Options options;
  options.skin_demo = parser.isSet(demo);
  options.render_path = parser.value(render);
  options.language = parser.value(language).toInt();
  return options;
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("fennick");
  const Options options = parse_options(app);

  select_start_language();
  if (options.language != 0 && !select_language(options.language) && active_language() != options.language) {
    std::fprintf(stderr, "fennick: language %d is not installed\n", options.language);
    return 2;
  }

  // The program's windows come with their own work; until then the skin demo
  // is what it shows.
  SkinDemoDialog window;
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
