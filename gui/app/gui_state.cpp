/*
 * Creates the shared record on the first call to instance.
 */
#include "gui_state.h"

GuiState& GuiState::instance() {
  static GuiState state;
  return state;
}
