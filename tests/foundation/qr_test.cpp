/*
 * Checks the QR matrix text from qr_matrix in three ways: size and layout by text length, reading
 * the drawn image back with zbarimg, and comparing each module with the Python library segno.
 * make() turns a text into a matrix and frees the C string, sample() gives repeatable bytes, and
 * write_pgm() draws the picture. The `capacity` table ties versions to lengths, so a text can be
 * chosen to land in a given version.
 */
#include "foundation/qr.h"

#include "foundation/mem.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct qr_result {
    std::string text; // the matrix as qr_matrix wrote it
    int size = 0;
};

qr_result make(const std::string& text)
{
    qr_result r;
    // qr_matrix leaves the size alone when it fails, so -7 makes the callers' size checks fail.
    r.size = -7;
    char* m = qr_matrix(text.c_str(), &r.size);
    if (m) {
        r.text = m;
        mem_free(m);
    }
    return r;
}

// Bytes 1..255 (the text is NUL-terminated), the same for every run.
std::string sample(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, ' ');
    for (auto& c : s)
        c = char(1 + rng() % 255);
    return s;
}

// Renders the matrix with a quiet zone of 4 modules, 4 pixels per module.
void write_pgm(const std::string& path, const qr_result& q)
{
    const int quiet = 4, scale = 4, n = q.size, w = (n + 2 * quiet) * scale;
    std::string img = "P5\n" + std::to_string(w) + " " + std::to_string(w) + "\n255\n";
    for (int y = 0; y < w; y++)
        for (int x = 0; x < w; x++) {
            // Integer division maps a pixel to its module: with scale 4 and quiet 4, pixels 0 to 3
            // give -4 and pixel 16 gives module 0. Rows in the text are n + 1 apart because of the
            // dot between them.
            int my = y / scale - quiet, mx = x / scale - quiet;
            bool dark = my >= 0 && my < n && mx >= 0 && mx < n && q.text[size_t(my * (n + 1) + mx)] == '1';
            img += char(dark ? 0 : 255);
        }
    testkit::write_file(path, img);
}

// The largest text that still fits each version, level L, byte mode.
constexpr int capacity[41] = {0,    17,   32,   53,   78,   106,  134,  154,  192,  230,  271,
                              321,  367,  425,  458,  520,  586,  644,  718,  792,  858,
                              929,  1003, 1091, 1171, 1273, 1367, 1465, 1528, 1628, 1732,
                              1840, 1952, 2068, 2188, 2303, 2431, 2563, 2699, 2809, 2953};

} // namespace

TEST(QrMatrix, VersionFollowsLengthAndLayout)
{
    // The side is 17 + 4 * version. 17 bytes fill version 1 (21 modules) and 18 need version 2
    // (25); 230 is the last length for version 9, and 231 needs version 10.
    struct { size_t len; int size; } cases[] = {
        {0, 21}, {17, 21}, {18, 25}, {230, 53}, {231, 57}, {2953, 177},
    };
    for (auto& c : cases) {
        qr_result q = make(sample(c.len, 1));
        ASSERT_EQ(q.size, c.size) << c.len;
        int n = q.size;
        // n rows with n - 1 dots between them and none at the end: for 21 that is 21 * 22 - 1 =
        // 461.
        ASSERT_EQ(q.text.size(), size_t(n * (n + 1) - 1));
        std::istringstream rows(q.text);
        std::string row;
        int count = 0;
        while (std::getline(rows, row, '.')) {
            EXPECT_EQ(row.size(), size_t(n));
            EXPECT_EQ(row.find_first_not_of("01"), std::string::npos);
            count++;
        }
        EXPECT_EQ(count, n);
        EXPECT_EQ(q.text.substr(0, 8), "11111110");
    }
    // Too long for version 40: NULL, and the size is left alone.
    for (size_t len : {size_t(2954), size_t(100000)}) {
        int size = -7;
        EXPECT_EQ(qr_matrix(std::string(len, 'a').c_str(), &size), nullptr);
        EXPECT_EQ(size, -7);
    }
}

TEST(QrMatrix, ZbarReadsItBack)
{
    testkit::temp_tree t;
    std::string high;
    for (int c = 128; c < 256; c++)
        high += char(c);
    // 230 and 231 bytes straddle versions 9 and 10, where the byte-mode length field grows from 8
    // to 16 bits.
    std::string texts[] = {"", sample(17, 2), sample(18, 3), sample(230, 4), sample(231, 5),
                           sample(2953, 6), high, "2@abc,def==,ghi,jkl=="};
    int i = 0;
    for (const std::string& text : texts) {
        qr_result q = make(text);
        ASSERT_GT(q.size, 0);
        std::string img = t.path() + "/qr" + std::to_string(i++) + ".pgm";
        write_pgm(img, q);
        int status = -1;
        std::string got = testkit::run("zbarimg --raw -q -Sbinary " + img + " 2>/dev/null", &status);
        EXPECT_EQ(status, 0) << "length " << text.size();
        EXPECT_EQ(got, text) << "length " << text.size();
    }
}

// Every version against segno forced to the same version, level L, byte mode
// and the mask our matrix chose; for the smaller versions the chosen mask
// must also have the lowest score (finder-like patterns not scored, ties to
// the lower mask) over segno's eight masked symbols.
TEST(QrMatrix, MatchesSegnoModuleForModule)
{
    std::string input;
    for (int v = 1; v <= 40; v++) {
        // This fills version v to the last byte, and capacity[v - 1] + 1 is the shortest text that
        // needs v: for version 2, 32 and 18 bytes.
        std::string text = sample(size_t(capacity[v]), unsigned(100 + v));
        qr_result q = make(text);
        ASSERT_EQ(q.size, 17 + 4 * v) << v;
        // One text below the smallest capacity leaves the version unchanged.
        ASSERT_EQ(make(sample(size_t(capacity[v - 1] + 1), 7)).size, 17 + 4 * v) << v;
        // Hex keeps spaces and newlines in the text from breaking the script's split of a line
        // into three parts.
        input += std::to_string(v) + " " + testkit::to_hex(text.data(), text.size()) + " " + q.text + "\n";
    }
    // The script reads the 15 format bits around the top-left finder pattern and undoes their XOR
    // mask: bits 10 to 12 give the mask, the two above give the error level. The score adds up
    // runs of five or more equal modules (a run of 7 gives 5), 2 x 2 blocks and the dark share.
    // Above version 10 `best` is just `mask`, so the choice of mask is compared for versions 1 to
    // 10.
    const char* script = R"(
import sys, segno

def rows(q):
    return ['' .join('1' if b else '0' for b in r) for r in q.matrix]

def score(m):
    n = len(m); total = 0
    for lines in (m, [''.join(r[c] for r in m) for c in range(n)]):
        for line in lines:
            run = 1
            for k in range(1, n + 1):
                if k < n and line[k] == line[k - 1]:
                    run += 1
                    continue
                if run >= 5: total += 3 + run - 5
                run = 1
    for y in range(n - 1):
        for x in range(n - 1):
            if m[y][x] == m[y][x + 1] == m[y + 1][x] == m[y + 1][x + 1]: total += 3
    dark = sum(r.count('1') for r in m)
    t = n * n
    return total + 10 * (abs(20 * dark - 10 * t) // t)

for line in sys.stdin:
    v, hx, ours = line.split()
    v = int(v); data = bytes.fromhex(hx); m = ours.split('.')
    fmt = [m[i][8] for i in range(6)] + [m[7][8], m[8][8], m[8][7]] + [m[8][14 - i] for i in range(9, 15)]
    bits = sum(int(b) << i for i, b in enumerate(fmt)) ^ 0x5412
    mask = (bits >> 10) & 7
    same = rows(segno.make(data, version=v, error='l', mode='byte', mask=mask, boost_error=False, micro=False)) == m
    best = mask
    if v <= 10:
        scores = [score(rows(segno.make(data, version=v, error='l', mode='byte', mask=k,
                                        boost_error=False, micro=False))) for k in range(8)]
        best = scores.index(min(scores))
    print(v, bits >> 13, 'same' if same else 'differs', mask, best)
)";
    int status = -1;
    std::istringstream out(testkit::python(script, input, &status));
    ASSERT_EQ(status, 0);
    int lines = 0;
    int v, level, mask, best;
    std::string verdict;
    while (out >> v >> level >> verdict >> mask >> best) {
        EXPECT_EQ(level, 1) << "version " << v; // level L
        EXPECT_EQ(verdict, "same") << "version " << v << " mask " << mask;
        EXPECT_EQ(mask, best) << "version " << v;
        lines++;
    }
    // The checks above run once per output line, so the count is what catches a script that
    // printed too few.
    EXPECT_EQ(lines, 40);
}
