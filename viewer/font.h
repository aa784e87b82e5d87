#ifndef RALLOX_VIEWER_FONT_H
#define RALLOX_VIEWER_FONT_H

#include "viewer/image.h"

// The bitmap font of sprites/font.png: cells of 10 x 19 pixels for the codes
// 32 to 191, 16 to a row, ten rows (160 x 190).
const int font_cell_w = 10;
const int font_cell_h = 19;
const int glyph_cols = 7;
const int glyph_rows = 12;
const int glyph_left = 1;  // where a glyph's dots start inside its cell
const int glyph_top = 3;

// Whether dot (col, row) of the glyph of a code is ink.
bool glyph_dot(int code, int col, int row);

// The font sheet: white glyphs with a dark shadow, everything else fully
// transparent (0, 0, 0, 0).
image make_font_sheet();

#endif
