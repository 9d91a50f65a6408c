#include "dsp/MotionAdaptiveDeinterlacer.h"
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
namespace {
void PlaneRun(const std::uint8_t* pv, int ps, const std::uint8_t* cu, int cs, const std::uint8_t* nx, int ns, std::uint8_t* ds, int dstr, int w, int h, int keep) {
  auto P = [&](int y, int x){ return (int)pv[(long)y*ps + std::clamp(x,0,w-1)]; };
  auto C = [&](int y, int x){ return (int)cu[(long)y*cs + std::clamp(x,0,w-1)]; };
  auto N = [&](int y, int x){ return (int)nx[(long)y*ns + std::clamp(x,0,w-1)]; };
  auto kl = [&](int y){ if (y < 0) y += 2; if (y >= h) y -= 2; if (y<0||y>=h) y = std::clamp(y,0,h-1); return y; };
  for (int y = 0; y < h; ++y) {
    std::uint8_t* out = ds + (long)y*dstr;
    if (y % 2 == keep || h < 2) { std::memcpy(out, cu + (long)y*cs, w); continue; }
    int ya = kl(y-1), yb = kl(y+1), y2a = kl(y-2), y2b = kl(y+2);
    for (int x = 0; x < w; ++x) {
      int c = C(ya,x), e = C(yb,x);
      int d = (P(y,x) + C(y,x)) >> 1;
      int td0 = std::abs(P(y,x) - C(y,x));
      int td1 = (std::abs(P(ya,x)-c) + std::abs(P(yb,x)-e)) >> 1;
      int td2 = (std::abs(N(ya,x)-c) + std::abs(N(yb,x)-e)) >> 1;
      int diff = std::max({td0>>1, td1, td2});
      int sp = (c+e)>>1;
      int score = std::abs(C(ya,x-1)-C(yb,x-1)) + std::abs(c-e) + std::abs(C(ya,x+1)-C(yb,x+1)) - 1;
      auto check = [&](int k){ int s=0; for(int j=-1;j<=1;++j) s+=std::abs(C(ya,x+k+j)-C(yb,x-k+j)); if (s<score){score=s; sp=(C(ya,x+k)+C(yb,x-k))>>1; return true;} return false; };
      if (check(-1)) check(-2);
      if (check(1)) check(2);
      int b = (P(y2a,x) + C(y2a,x)) >> 1, f = (P(y2b,x)+C(y2b,x))>>1;
      int mx = std::max({d-e, d-c, std::min(b-c, f-e)});
      int mn = std::min({d-e, d-c, std::max(b-c, f-e)});
      diff = std::max({diff, mn, -mx});
      int v = std::clamp(sp, d-diff, d+diff);
      out[x] = (std::uint8_t)std::clamp(v,0,255);
    }
  }
}
}
bool CMotionAdaptiveDeinterlacer::PathAvailable(VectorPath p) { return p == VectorPath::Portable; }
bool CMotionAdaptiveDeinterlacer::Run(const AVFrame& pv, const AVFrame& cu, const AVFrame& nx, AVFrame& d, int w, int h, bool keepTop) {
  for (int p = 0; p < 3; ++p) { int pw = p ? (w+1)/2 : w, ph = p ? (h+1)/2 : h;
    PlaneRun(pv.data[p], pv.linesize[p], cu.data[p], cu.linesize[p], nx.data[p], nx.linesize[p], d.data[p], d.linesize[p], pw, ph, keepTop ? 0 : 1); }
  return true;
}
bool CMotionAdaptiveDeinterlacer::RunOn(VectorPath p, const AVFrame& a, const AVFrame& b, const AVFrame& c, AVFrame& d, int w, int h, bool k) { return p == VectorPath::Portable && Run(a,b,c,d,w,h,k); }
