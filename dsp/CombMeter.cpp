#include "dsp/CombMeter.h"
#include <cstdlib>
namespace {
int Portable(const CombLines& l, int width, int t, std::uint16_t* counts) {
  int total = 0;
  for (int x = 0; x < width; ++x) {
    int a = l.rows[0][x], b = l.rows[1][x], c = l.rows[2][x], d = l.rows[3][x], e = l.rows[4][x];
    int d1 = c - b, d2 = c - d;
    if (((d1 > t && d2 > t) || (d1 < -t && d2 < -t)) && std::abs(a + 4 * c + e - 3 * (b + d)) > 6 * t) {
      ++counts[x / 16]; ++total;
    }
  }
  return total;
}
}
bool CCombMeter::PathAvailable(VectorPath path) { return path == VectorPath::Portable; }
int CCombMeter::CountLine(const CombLines& lines, int width, int threshold, std::uint16_t* blockCounts) { return Portable(lines, width, threshold, blockCounts); }
int CCombMeter::CountLineOn(VectorPath path, const CombLines& lines, int width, int threshold, std::uint16_t* blockCounts) { return path == VectorPath::Portable ? Portable(lines, width, threshold, blockCounts) : -1; }
