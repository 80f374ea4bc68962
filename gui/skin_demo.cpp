#include "skin_demo.h"

#include "language.h"
#include "window_message.h"

SkinDemoDialog::SkinDemoDialog(QWidget* parent) : CImageDialog(parent) {
  build();
  fetch_texts();
  register_language_window(this);
}

SkinDemoDialog::~SkinDemoDialog() { unregister_language_window(this); }

void SkinDemoDialog::build() { load_background("bg_main.png"); }

void SkinDemoDialog::fetch_texts() {}

bool SkinDemoDialog::event(QEvent* event) {
  if (skin::WindowMessage::message_of(event) == skin::kLanguageChanged) {
    fetch_texts();
    return true;
  }
  return CImageDialog::event(event);
}
