#ifndef RALLOX_VIEWER_FONT_H
#define RALLOX_VIEWER_FONT_H

#include "core/font.h"
#include "viewer/image.h"

// The bitmap font of sprites/font.png (its layout in core/font.h): ten rows
// of cells, 160 x 190, drawn here dot by dot.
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
