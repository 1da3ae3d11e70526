// Pins every decoded plane of a set of committed movies, so that faster decoding code can be
// shown to give the same bytes. The movies in tests/playback/data/decode_pin/: three clips of
// lomiri-wallpapers photographs, panned and zoomed, made with libvornmake (320x240 at two
// rates, and 250x142 for odd sizes); two hand-built movies of random blocks of every type and
// sub-type made with the test bit writer (96x64 revision i with alpha, 72x40 revision f with
// the older colour coding and no length words). The hashes were taken with the decoder as it
// stood before its speed work.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vorn/playback/frame_loop.h"
#include "vorn/playback/mmx.h"
#include "vorn/playback/movie.h"

namespace {

uint64_t Fnv1a(const uint8_t* p, uint64_t n, uint64_t h = 0xcbf29ce484222325ull) {
  for (uint64_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}

std::string Hex(uint64_t v) {
  char s[17];
  std::snprintf(s, sizeof s, "%016llx", static_cast<unsigned long long>(v));
  return s;
}

std::vector<uint8_t> ReadFixture(const std::string& name) {
  const char* src = std::getenv("JEX_SOURCE_DIR");
  const std::string path = std::string(src ? src : ".") + "/tests/playback/data/decode_pin/" + name;
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One line per frame: the hashes of the whole Y, first and second chroma plane buffers
// (padding included), the alpha plane's when the movie has one, and the unchanged count.
std::vector<std::string> DecodeAll(const std::vector<uint8_t>& file, uint32_t extra_flags) {
  std::vector<std::string> lines;
  Movie* m = MovieOpen(file.data(),
                       MOVIE_OPEN_MEMORY_IMAGE | MOVIE_OPEN_NO_BACKGROUND_READ | MOVIE_OPEN_DECODE_ALPHA | extra_flags,
                       file.size());
  if (!m) {
    ADD_FAILURE() << "open: " << MovieLastError();
    return lines;
  }
  const uint64_t luma = uint64_t(m->plane_pitch) * m->plane_rows;
  const uint64_t chroma = uint64_t(m->chroma_pitch) * m->chroma_rows;
  for (uint32_t f = 0; f < m->frames; ++f) {
    if (!MovieReadFrame(f + 1, m)) {
      ADD_FAILURE() << "read frame " << f;
      break;
    }
    const uint32_t before = m->plane_set_index;
    EXPECT_EQ(MovieDecodeFrame(m), 0);
    // A rejected frame keeps the previous plane set; every pinned frame decodes.
    EXPECT_NE(m->plane_set_index, before) << "frame " << f << " rejected";
    const uint32_t idx = m->plane_set_index;
    const uint8_t* set = m->plane_sets[idx];
    std::string line = Hex(Fnv1a(set, luma)) + " " + Hex(Fnv1a(set + luma, chroma)) + " " +
                       Hex(Fnv1a(set + luma + chroma, chroma));
    if (m->alpha_planes[idx]) line += " a" + Hex(Fnv1a(m->alpha_planes[idx], luma));
    line += " u" + std::to_string(m->unchanged_cells);
    lines.push_back(line);
  }
  MovieClose(m);
  return lines;
}

struct PinCase {
  const char* file;
  std::vector<std::string> frames;
};

class DecodePin : public testing::TestWithParam<PinCase> {};

TEST_P(DecodePin, EveryPlaneOfEveryFrameKeepsItsHash) {
  const PinCase& c = GetParam();
  const std::vector<uint8_t> file = ReadFixture(c.file);
  ASSERT_FALSE(file.empty()) << c.file;
  const std::vector<std::string> best = DecodeAll(file, 0);
  const std::vector<std::string> plain = DecodeAll(file, MOVIE_OPEN_DISABLE_MMX);
  ASSERT_EQ(best.size(), c.frames.size());
  for (size_t f = 0; f < best.size(); ++f) {
    EXPECT_EQ(best[f], c.frames[f]) << c.file << " frame " << f << " (best kernels)";
    EXPECT_EQ(plain[f], c.frames[f]) << c.file << " frame " << f << " (plain kernels)";
  }
}

const PinCase kCases[] = {
    {"nuthatch-pan.vrn",
     {
         "9e91759543eb8a3a 1305ca40a6e81e65 a9267d5c8def8716 u0",
         "08ac635dbf0818b5 6e24226e6470c6ce 2eee989ddfaebefd u11",
         "0ed0afb5cbf0cc86 767a541cb6146cd5 fdb0359d04ccb5db u10",
         "a2a4dfb965c8a302 9a9aa8d14ee88fa4 09800108b935f794 u12",
         "093837b7a99afa14 dc2627426708037a 42516ea59cee158a u6",
         "4e720aa8eb2f973a 07b35b226a031bea 2d00837cb1c7c8f3 u14",
         "85e654ddd4d034da 294a44e7302b77de 3da754ef5bb38936 u23",
         "11c6d6f8c130e1b2 42fa3471562ff5fb b9ee1694badfde86 u29",
     }},
    {"sea-zoom.vrn",
     {
         "e316ff0af72c9090 b6cd13bbb55329bd ed8a43aee33c3651 u0",
         "c703e28b79d7e7a8 5c2e2581c462f363 4980c5f12ace7b7a u87",
         "58c9e66db5c5516e c270b81865e0415a 6748c1fbbaca5244 u48",
         "124cc4d0c6497807 538ea3d35b8b99d8 c7c2ca6d1a8edda5 u80",
         "f62feba6052c7ba5 e653cbd0fb5c8080 d14e35475c703cb5 u62",
         "7b22d56f27dc21c7 6309211fa0dcc444 913f8286a53a06f7 u60",
         "ae3300b965387878 d4941bb95311fd58 8d09cd6134e3e141 u44",
         "cf054c2a31890005 9e8f67a1377e1a54 7d0dbe4f9b8e0298 u69",
     }},
    {"fossa-odd.vrn",
     {
         "fe7f132a1d48dde8 1db8d45f48726383 7e4e6b31e96e661d u0",
         "2c1f8abb7423a2b5 f4c6db62e7848216 adf9fba9577fe2f4 u0",
         "bd12be1f83221ff0 140077db67fe6f89 74f3e4e2f558a964 u0",
         "c6cd5e8fbf132579 9aaebebee8b43aa1 0b1fd439cd00dc4b u0",
         "50663693712dc393 54c06f9e89c4865f 4c13cbfd8a9abee9 u0",
         "8787ee341fa3700f 994e315965f6f0dc 97dd2a0e98dade35 u0",
         "74fd44a4f725454e e839de22320c176f b7268e40db187b9b u0",
         "9c82058686b55da8 f2bb6a9edbb87f6a 62f8ff0899508d21 u0",
     }},
    {"hand-built-i.vrn",
     {
         "4b630a360779c99d 6d6883080b69c4ef 722aaa91fe81344f aff8c70bb0b0e0439 u0",
         "93419d3ee1057313 bdcd4ef0e2f06bb3 1b1ae96ab48de5b3 ac2cdc13f70403cc0 u0",
         "202f908818e6e81a f502cac2798adc90 70e84646fb0ce629 aa0528e363bf9026b u0",
         "0a74ff320b5fa53b 6eca07e010fd88b7 58aaf63e191122e0 a6a1a7224489de0f2 u0",
         "c037e5b27defedc2 83807d6d3dd4c923 93a2c71cdb590a67 a67da93281d82b779 u0",
         "853217e9d2074e61 2b0291674f1be07a 9f7140c0a9f34e8f ad122763e88e9ebe2 u0",
     }},
    {"hand-built-f.vrn",
     {
         "bf4a5fbaf04e8ec9 5142fce369e30f2c b71db88228834066 u0",
         "0a42e5654937375a e57ed790d577e68b a09fd6b3a1dc3fbb u0",
         "5be8e0608ed786f3 714e58a86f32e7f9 a81f347040debabd u0",
         "c77fece442a7808a bde1a1a31e61fb37 8ca114e9d149874f u0",
         "cf33cda7318afb58 fff75399150bd1c6 e2e9d7c0712bf722 u0",
         "e66ebbf4c15c7a35 946c2003eb7fcae8 54fe085c4eacf8a3 u0",
     }},
};

INSTANTIATE_TEST_SUITE_P(Movies, DecodePin, testing::ValuesIn(kCases), [](const testing::TestParamInfo<PinCase>& param) {
  std::string name;
  for (const char* p = param.param.file; *p && *p != '.'; ++p) name += (*p == '-') ? '_' : *p;
  return name;
});

}  // namespace
