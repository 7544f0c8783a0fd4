// The deep combine, written once for vectors of pixels (one pixel a lane),
// for the kernel units to include. Each lane runs exactly the scalar
// operations of CombineDeepColors in the same order: IEEE add, subtract,
// multiply, divide and square root are correctly rounded at any width, and
// nothing here is fused or regrouped (-ffp-contract=off), so every width
// gives the scalar bits.
//
// The including unit defines, before including this, in an unnamed namespace:
//   VD: a GCC vector of doubles; VU: a vector of as many std::uint64_t;
//   VD Sqrt(VD): the lane-wise square root.
// Everything here lands in that unit's unnamed namespace; the unit includes
// <cstring> and DeepCombineKernel.h first.

constexpr int kLanes = int(sizeof(VD) / sizeof(double));

// 2^52: a 16-bit integer's bits under this exponent are the integer itself.
constexpr std::uint64_t kTwo52Bits = 0x4330000000000000ull;
constexpr double kTwo52 = 4503599627370496.0;
// 1.5 * 2^52: adding and subtracting it rounds to an integer, ties to even,
// for every value below 2^51 in magnitude.
constexpr double kRoundMagic = 6755399441055744.0;

inline VD Splat(double v) {
  VD r;
  for (int i = 0; i < kLanes; ++i) r[i] = v;
  return r;
}

inline VU SplatU(std::uint64_t v) {
  VU r;
  for (int i = 0; i < kLanes; ++i) r[i] = v;
  return r;
}

// A 16-bit channel as a double, exactly.
inline VD Channel(VU pixels, int shift) {
  const VU bits = ((pixels >> shift) & SplatU(0xFFFF)) | SplatU(kTwo52Bits);
  return (VD)bits - Splat(kTwo52);
}

inline VD Min(VD a, VD b) { return a < b ? a : b; }
inline VD Max(VD a, VD b) { return a > b ? a : b; }

// RoundHalfEven(v) + offset clamped to 0..65535, as the integer's bits.
inline VU Encode(VD v, double offset) {
  VD rounded = (v * Splat(65535.0) + Splat(kRoundMagic)) - Splat(kRoundMagic);
  rounded = rounded + Splat(offset);
  rounded = Max(Splat(0.0), Min(Splat(65535.0), rounded));
  const VD biased = rounded + Splat(kTwo52);
  return (VU)biased & SplatU(0xFFFF);
}

struct Unit {
  VD x, y, z;
  VD length2;
};

inline Unit Decode(VU pixels, double greenSign, double strength) {
  Unit u;
  VD x = Channel(pixels, 32) - Splat(32639.0);
  VD y = (Channel(pixels, 16) - Splat(32639.0)) * Splat(greenSign);
  const VD z = Channel(pixels, 0);
  x = x * Splat(strength);
  y = y * Splat(strength);
  u.length2 = (x * x + y * y) + z * z;
  const VD n = Sqrt(u.length2);
  u.x = x / n;
  u.y = y / n;
  u.z = z / n;
  return u;
}

// Returns false when a lane was the null vector: the caller then redoes the
// span with the scalar definition, which fails at the right pixel.
inline bool CombineLanes(const TColor64* map1, const TColor64* map2, TColor64* out, std::int64_t count,
                         const TDeepKernelOptions& o) {
  VU nullSeen = SplatU(0);
  std::int64_t i = 0;
  for (; i + kLanes <= count; i += kLanes) {
    VU p1, p2;
    std::memcpy(&p1, map1 + i, sizeof p1);
    std::memcpy(&p2, map2 + i, sizeof p2);
    const Unit base = Decode(p1, o.GreenSign1, o.Strength1);
    const Unit d = Decode(p2, o.GreenSign2, o.Strength2);
    nullSeen |= (VU)((base.length2 == Splat(0.0)) | (d.length2 == Splat(0.0)));
    const VD a = base.x, b = base.y, c = base.z;
    const VD h = Splat(1.0) + c;
    const VD xx = (a * a) / h, yy = (b * b) / h, xy = (a * b) / h;
    const VD nxy = -xy;
    const VD rx = ((Splat(1.0) - xx) * d.x + nxy * d.y) + a * d.z;
    VD ry = (nxy * d.x + (Splat(1.0) - yy) * d.y) + b * d.z;
    const VD rz = ((-a) * d.x + (-b) * d.y) + (Splat(1.0) - (xx + yy)) * d.z;
    ry = ry * Splat(o.GreenSignResult);
    const VU pixels = SplatU(0xFFFF000000000000ull) | (Encode(rx, 32639.0) << 32) |
                      (Encode(ry, 32639.0) << 16) | Encode(rz, 0.0);
    std::memcpy(out + i, &pixels, sizeof pixels);
  }
  for (int k = 0; k < kLanes; ++k)
    if (nullSeen[k]) return false;
  // The last few pixels through the definition itself (same bits).
  for (; i < count; ++i) out[i] = CombineDeepScalar(map1[i], map2[i], o);
  return true;
}
