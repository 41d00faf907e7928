// rastertool microtiles < COMMANDS: the changed-area tiles on the command line (the
// micro-tile oracle test drives it). Two tile sets A and B of one size; commands, one a
// line:
//   size L T R B                     sizes and empties both
//   rect A|B L T R B WHOLE           adds a rectangle (WHOLE 1: every touched tile full)
//   line A|B X1 Y1 X2 Y2 WIDTH WHOLE adds a line change of pen width WIDTH
//   union WHOLE                      A := A united with B
//   clear A|B                        empties a set
//   dump                             prints A: "used L T R B", "tiles" and every tile in
//                                    hexadecimal row by row, then for rounding 0 and 1
//                                    "rects ROUND N" and N lines "L T R B"
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "raster/Raster32.MicroTiles.h"

int MicroTilesMode() {
  TMicroTiles sets[2];
  std::string line;
  auto pick = [&](const std::string& s) -> TMicroTiles* { return s == "A" ? &sets[0] : s == "B" ? &sets[1] : nullptr; };
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd, which;
    in >> cmd;
    if (cmd.empty()) continue;
    if (cmd == "size") {
      TRect r;
      if (!(in >> r.Left >> r.Top >> r.Right >> r.Bottom)) return 2;
      MicroTilesSetSize(sets[0], r);
      MicroTilesSetSize(sets[1], r);
    } else if (cmd == "rect") {
      TRect r;
      int whole = 0;
      if (!(in >> which >> r.Left >> r.Top >> r.Right >> r.Bottom >> whole) || !pick(which)) return 2;
      MicroTilesAddRect(*pick(which), r, whole != 0);
    } else if (cmd == "line") {
      int32_t x1, y1, x2, y2, w;
      int whole = 0;
      if (!(in >> which >> x1 >> y1 >> x2 >> y2 >> w >> whole) || !pick(which)) return 2;
      MicroTilesAddLine(*pick(which), x1, y1, x2, y2, w, whole != 0);
    } else if (cmd == "union") {
      int whole = 0;
      if (!(in >> whole)) return 2;
      MicroTilesUnion(sets[0], sets[1], whole != 0);
    } else if (cmd == "clear") {
      if (!(in >> which) || !pick(which)) return 2;
      MicroTilesClear(*pick(which));
    } else if (cmd == "dump") {
      const TMicroTiles& a = sets[0];
      const TRect& u = a.BoundsUsedTiles;
      std::printf("used %d %d %d %d\ntiles %d %d\n", u.Left, u.Top, u.Right, u.Bottom, a.Columns, a.Rows);
      for (int32_t r = 0; r < a.Rows; ++r) {
        for (int32_t c = 0; c < a.Columns; ++c)
          std::printf("%s%08x", c ? " " : "", a.Tiles[static_cast<size_t>(r) * a.Columns + c]);
        std::printf("\n");
      }
      for (int round = 0; round < 2; ++round) {
        TRectList rects;
        const int32_t n = MicroTilesCalcRects(a, &rects, false, round != 0);
        std::printf("rects %d %d\n", round, n);
        for (int32_t i = 0; i < rects.Count(); ++i) {
          const TRect& r = rects.Items(i);
          std::printf("%d %d %d %d\n", r.Left, r.Top, r.Right, r.Bottom);
        }
      }
    } else {
      return 2;
    }
  }
  return 0;
}
