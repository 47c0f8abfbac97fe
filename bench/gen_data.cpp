// Writes reproducible Japanese-flavoured CSV test data for the benchmark.
//
//   quondel-bench-gen MEGABYTES SEED CSV TSV
//
// CSV gets lines of 5 to 8 comma-separated fields (about 110 bytes a line):
// an id, names in kanji and kana, romaji, addresses, dates written with "/",
// prices, telephone numbers, product names and shop links. TSV gets the same
// lines with tabs in place of the commas. Every character has a CP932 form,
// so the CSV converts to CP932 without loss. The same size and seed always
// give the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Every choice in the output is drawn from one object of this class, so the order of the draws is
// part of the result. One draw more or less anywhere changes all the bytes that follow for a given
// seed.
class Random {
public:
    explicit Random(std::uint64_t seed) : s_(seed) {}
    // The state moves by a fixed odd step and wraps modulo 2^64, so it passes through every 64-bit
    // value before it repeats, and a seed of 0 works like any other. The shifts and
    // multiplications mix a copy; s_ itself keeps only the plain sum.
    std::uint64_t next() {  // splitmix64
        std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1; n must not be 0. The remainder favours small results very slightly, which
    // does not matter for the small ranges used here.
    unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }
    // N is deduced from the array, so a list can grow without a count to update. Its length still
    // enters the remainder, so adding an entry changes the output for existing seeds.
    template <std::size_t N>
    std::string_view pick(const std::string_view (&list)[N]) {
        return list[below(N)];
    }

private:
    std::uint64_t s_;
};

constexpr std::string_view kSurnames[] = {"田中", "佐藤", "鈴木", "高橋", "渡辺", "伊藤",   "山本",
                                          "中村", "小林", "加藤", "吉田", "山田", "佐々木", "山口",
                                          "松本", "井上", "木村", "清水", "森",   "池田"};
constexpr std::string_view kGiven[] = {"太郎", "花子", "健一", "美咲", "翔太", "陽菜",
                                       "大輔", "由美", "誠",   "愛",   "直樹", "千尋"};
constexpr std::string_view kKana[] = {"タナカ",   "サトウ",   "スズキ",   "たかはし", "わたなべ",
                                      "ヤマモト", "なかむら", "コバヤシ", "カトウ",   "やまだ"};
constexpr std::string_view kRomaji[] = {"tanaka",   "sato",     "suzuki", "takahashi", "watanabe",
                                        "yamamoto", "nakamura", "hanako", "kenichi",   "misaki",
                                        "shota",    "daisuke",  "kanda",  "ando"};
constexpr std::string_view kPlaces[] = {
    "東京都千代田区丸の内", "東京都新宿区西新宿",    "大阪府大阪市北区梅田", "神奈川県横浜市中区",
    "愛知県名古屋市中村区", "福岡県福岡市博多区",    "北海道札幌市中央区",   "京都府京都市下京区",
    "東京都渋谷区道玄坂",   "埼玉県さいたま市大宮区"};
constexpr std::string_view kProducts[] = {"ノートPC",     "東京タワー模型",
                                          "抹茶ラテ",     "ワイヤレスイヤホン",
                                          "文庫本セット", "ほうじ茶ティーバッグ",
                                          "USBケーブル",  "みかん",
                                          "炊飯器",       "ボールペン"};
constexpr std::string_view kNotes[] = {"午前中希望", "置き配可",     "ギフト包装",
                                       "領収書要",   "日時指定なし", "不在時は宅配ボックスへ"};
constexpr std::string_view kStatus[] = {"発送済", "未発送", "キャンセル", "返品", "保留中"};

// Draws each digit by itself, so leading zeros stay and the width is exactly `digits`.
void number(std::string& out, Random& r, int digits) {
    for (int i = 0; i < digits; ++i) out.push_back(static_cast<char>('0' + r.below(10)));
}

// One field of a random kind.
void field(std::string& out, Random& r) {
    // The ten kinds are equally likely; 9 falls to the default. No branch may produce a comma,
    // tab, quote or line end, because line() joins the fields without quoting and main() turns
    // every comma into a tab.
    switch (r.below(10)) {
        case 0:  // name
            out += r.pick(kSurnames);
            out += r.pick(kGiven);
            break;
        case 1:  // reading
            out += r.pick(kKana);
            break;
        case 2:  // address
            out += r.pick(kPlaces);
            number(out, r, 1);
            out += "-";
            number(out, r, 2);
            break;
        case 3:  // date
            out += "20";
            number(out, r, 2);
            out += "/";
            number(out, r, 2);
            out += "/";
            number(out, r, 2);
            break;
        case 4:  // price
            number(out, r, 1 + r.below(5));
            out += "円";
            break;
        case 5:  // telephone
            out += "0";
            // One or two digits after the leading 0, as in 03-1234-5678 or 045-1234-5678.
            number(out, r, 1 + r.below(2));
            out += "-";
            number(out, r, 4);
            out += "-";
            number(out, r, 4);
            break;
        case 6:  // product
            out += r.pick(kProducts);
            break;
        case 7:  // mail address or link
            if (r.below(2)) {
                out += r.pick(kRomaji);
                out += ".";
                out += r.pick(kRomaji);
                out += "@example.co.jp";
            } else {
                out += "https://shop.example.jp/item/";
                number(out, r, 6);
            }
            break;
        case 8:  // delivery note
            out += "備考：";
            out += r.pick(kNotes);
            break;
        default:  // status
            out += r.pick(kStatus);
            break;
    }
}

void line(std::string& out, Random& r) {
    out += "A";
    number(out, r, 7);
    // The id counts as the first field, so the loop starts at 1. If below(4) gives 2, there are 7
    // fields: the id and six random ones.
    const unsigned fields = 5 + r.below(4);
    for (unsigned i = 1; i < fields; ++i) {
        out += ",";
        field(out, r);
    }
    out += "\n";
}

// A short count means the write failed. Data may still sit in the stdio buffer after a full count,
// so main() also checks fclose.
bool writeAll(std::FILE* f, const std::string& s) {
    return std::fwrite(s.data(), 1, s.size(), f) == s.size();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fputs("usage: quondel-bench-gen MEGABYTES SEED CSV TSV\n", stderr);
        return 2;
    }
    // Megabytes are decimal here: an argument of 3 gives 3,000,000 bytes. The target applies to
    // each file, not to the two together.
    const std::uint64_t target = std::strtoull(argv[1], nullptr, 10) * 1000 * 1000;
    Random r(std::strtoull(argv[2], nullptr, 10));
    // Binary mode keeps the bytes identical on platforms that would otherwise rewrite line ends.
    std::FILE* csv = std::fopen(argv[3], "wb");
    std::FILE* tsv = std::fopen(argv[4], "wb");
    if (!csv || !tsv) {
        std::perror("quondel-bench-gen");
        return 1;
    }
    std::string chunk;
    std::uint64_t written = 0;
    while (written < target) {
        // The buffer is refilled with up to about 1 MiB of whole lines. The size is tested before
        // each line, so a file passes the target by less than one line and never ends in the
        // middle of one.
        chunk.clear();
        while (chunk.size() < (1 << 20) && written + chunk.size() < target) line(chunk, r);
        // The CSV must be written first, because the same buffer is then changed in place for the
        // TSV.
        if (!writeAll(csv, chunk)) break;
        for (char& c : chunk)
            if (c == ',') c = '\t';
        if (!writeAll(tsv, chunk)) break;
        // Counted only when both writes succeeded, so either break leaves the total below the
        // target and the test after the loop reports failure.
        written += chunk.size();
    }
    if (std::fclose(csv) != 0 || std::fclose(tsv) != 0 || written < target) {
        std::perror("quondel-bench-gen");
        return 1;
    }
    return 0;
}
