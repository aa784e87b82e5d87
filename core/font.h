#ifndef RALLOX_CORE_FONT_H
#define RALLOX_CORE_FONT_H

// The game's bitmap font, sprites/font.png: cells of font_cell_w x
// font_cell_h pixels for the codes font_first_code to font_last_code,
// font_cells_per_row to a row. Every program that draws text (the core's
// print, the client, the viewer) and the track maker that draws the sheet
// read its layout here.

constexpr int font_cell_w = 10;
constexpr int font_cell_h = 19;
constexpr int font_cells_per_row = 16;
constexpr int font_first_code = 32;
constexpr int font_last_code = 191;

// Whether the sheet has a cell for this code.
constexpr bool font_has_glyph(unsigned char code) {
  return code >= font_first_code && code <= font_last_code;
}

// Where a code's cell starts on the sheet (a code that font_has_glyph).
constexpr int font_cell_x(unsigned char code) {
  return (code - font_first_code) % font_cells_per_row * font_cell_w;
}
constexpr int font_cell_y(unsigned char code) {
  return (code - font_first_code) / font_cells_per_row * font_cell_h;
}

// A byte of a name from the network or a file as the screen shows it: the
// printable ASCII as it is, anything else as '?'.
constexpr char shown_char(char byte) {
  const unsigned char c = static_cast<unsigned char>(byte);
  return c < 32 || c > 126 ? '?' : byte;
}

#endif
