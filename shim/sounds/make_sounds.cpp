// Writes the app's notification sounds, one 16-bit mono PCM wave each, into
// the folder given: short tones made from sine partials and envelopes, each
// with a shape of its own so that every choice is told apart by ear.
//   make_sounds FOLDER
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr double kPi = 3.14159265358979323846;

struct Note {
  double at;       // seconds from the start
  double freq;     // Hz of the first partial
  double decay;    // seconds for the loudness to fall to about a third
  double gain;
  std::vector<std::pair<double, double>> partials;  // (frequency ratio, loudness)
};

std::vector<double> render(const std::vector<Note>& notes, double seconds) {
  std::vector<double> out(static_cast<std::size_t>(seconds * kRate), 0.0);
  for (const Note& n : notes) {
    const auto start = static_cast<std::size_t>(n.at * kRate);
    for (std::size_t i = start; i < out.size(); ++i) {
      const double t = static_cast<double>(i - start) / kRate;
      // A 4 ms attack keeps the start from clicking.
      const double attack = std::min(1.0, t / 0.004);
      const double envelope = attack * std::exp(-t / n.decay);
      if (envelope < 1e-4 && t > 0.01) break;
      double v = 0;
      for (const auto& [ratio, loudness] : n.partials) v += loudness * std::sin(2 * kPi * n.freq * ratio * t);
      out[i] += n.gain * envelope * v;
    }
  }
  return out;
}

// A drop: a tone whose pitch slides down fast, then a softer echo of it.
std::vector<double> drop() {
  const double seconds = 0.5;
  std::vector<double> out(static_cast<std::size_t>(seconds * kRate), 0.0);
  for (int echo = 0; echo < 2; ++echo) {
    const double begin = echo * 0.16;
    const double gain = echo == 0 ? 0.9 : 0.35;
    double phase = 0;
    for (std::size_t i = static_cast<std::size_t>(begin * kRate); i < out.size(); ++i) {
      const double t = static_cast<double>(i) / kRate - begin;
      const double freq = 420 + 1100 * std::exp(-t / 0.035);
      phase += 2 * kPi * freq / kRate;
      const double envelope = std::min(1.0, t / 0.002) * std::exp(-t / 0.06);
      out[i] += gain * envelope * std::sin(phase);
    }
  }
  return out;
}

std::vector<double> made(const std::string& name) {
  // Hollow wood: strong odd partials, a very short ring, struck twice.
  const std::vector<std::pair<double, double>> wood = {{1, 1.0}, {2.9, 0.35}, {5.2, 0.12}};
  // A struck bell's inharmonic partials.
  const std::vector<std::pair<double, double>> bell = {{1, 1.0}, {2.0, 0.5}, {2.76, 0.35}, {5.4, 0.15}, {8.9, 0.06}};
  // A plucked string: harmonics that fall off.
  const std::vector<std::pair<double, double>> string = {{1, 1.0}, {2, 0.45}, {3, 0.25}, {4, 0.12}, {5, 0.06}};
  const std::vector<std::pair<double, double>> glass = {{1, 1.0}, {3, 0.2}, {4.2, 0.08}};
  if (name == "bamboo") return render({{0.0, 520, 0.045, 0.8, wood}, {0.13, 690, 0.045, 0.8, wood}}, 0.45);
  if (name == "chime") {
    return render({{0.0, 1046.5, 0.35, 0.4, glass}, {0.12, 1318.5, 0.35, 0.4, glass}, {0.24, 1568.0, 0.5, 0.4, glass}},
                  1.2);
  }
  if (name == "bell") return render({{0.0, 587.3, 0.45, 0.45, bell}}, 1.6);
  if (name == "drop") return drop();
  if (name == "harp") {
    return render({{0.0, 392.0, 0.3, 0.35, string},
                   {0.08, 493.9, 0.3, 0.35, string},
                   {0.16, 587.3, 0.3, 0.35, string},
                   {0.24, 784.0, 0.45, 0.35, string}},
                  1.3);
  }
  return {};
}

void put16(std::string& s, std::uint16_t v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>(v >> 8);
}
void put32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
}

std::string wave(std::vector<double> samples) {
  // Scaled so the loudest sample sits at about -3 dB, faded out over the
  // last 10 ms.
  double peak = 0;
  for (double v : samples) peak = std::max(peak, std::abs(v));
  const double scale = peak > 0 ? 0.7 / peak : 0;
  const std::size_t fade = kRate / 100;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const std::size_t left = samples.size() - i;
    samples[i] *= scale * (left < fade ? static_cast<double>(left) / fade : 1.0);
  }
  const auto bytes = static_cast<std::uint32_t>(samples.size() * 2);
  std::string s = "RIFF";
  put32(s, 36 + bytes);
  s += "WAVEfmt ";
  put32(s, 16);
  put16(s, 1);  // PCM
  put16(s, 1);  // mono
  put32(s, kRate);
  put32(s, kRate * 2);
  put16(s, 2);
  put16(s, 16);
  s += "data";
  put32(s, bytes);
  for (double v : samples) {
    const long q = std::lround(std::clamp(v, -1.0, 1.0) * 32767);
    put16(s, static_cast<std::uint16_t>(static_cast<std::int16_t>(q)));
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_sounds FOLDER\n");
    return 2;
  }
  for (const char* name : {"bamboo", "chime", "bell", "drop", "harp"}) {
    const std::string path = std::string(argv[1]) + "/" + name + ".wav";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << wave(made(name));
    if (!out) {
      std::fprintf(stderr, "make_sounds: could not write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
