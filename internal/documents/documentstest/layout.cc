/*
 * Finds words, pictures, codes and rules that collide on a PDF page or leave its margin. Words
 * come from pdftotext and shapes from a small interpreter of the page's content streams; both end
 * up as boxes in points from the bottom-left corner. ReadLayout pairs the two by page index, so
 * their page counts must agree, and takes out watermarks. LayoutFaults then compares the boxes and
 * returns one sentence per fault; an empty list means that none was found.
 */
#include "internal/documents/documentstest/layout.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/documents/pdf/reader.h"
#include "internal/documents/pdf/syntax.h"
#include "internal/documents/pdfwriter/pdfwriter_test_support.h"
#include "internal/platform/format/format.h"

namespace kalvento::documents::documentstest {
namespace {

namespace pfx = pdfwriter::fixtures;

// A watermark is a word of "MUSTER" or "DEMO" set this many times taller
// than the page's smallest word.
constexpr double kWatermarkRatio = 3;
// Shapes this close belong to one symbol: a Code 128 space is at most four
// modules of at most 1.9 points.
constexpr double kSymbolGap = 8;
// Boxes that share less than this in either direction only touch.
constexpr double kTouch = 0.25;
// How far inside a word's box a rule must run to cross it: the box reaches
// from the font's descent to its ascent, more than the letters fill.
constexpr double kRuleClearance = 1;
// Fills lighter than this are backgrounds that text is set on.
constexpr double kBackground = 0.5;

// The value of attribute `name` in an XML start tag.
std::optional<double> Attribute(std::string_view tag, std::string_view name) {
  // The blank in front keeps a short name from matching the end of a longer one: "Min" does not
  // match inside xMin.
  const std::string key = " " + std::string(name) + "=\"";
  const std::size_t at = tag.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t from = at + key.size();
  const std::size_t to = tag.find('"', from);
  if (to == std::string_view::npos) return std::nullopt;
  double v = 0;
  // The number must fill the whole value, so "12pt" gives nothing, not 12. from_chars also ignores
  // the locale, under which a decimal point might not be read.
  const auto [end, ec] = std::from_chars(tag.data() + from, tag.data() + to, v);
  if (ec != std::errc() || end != tag.data() + to) return std::nullopt;
  return v;
}

std::string Unescape(std::string_view xml) {
  static constexpr std::pair<std::string_view, std::string_view> kEntities[] = {
      {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}};
  std::string out;
  // One pass, left to right, that never looks again at what it has written: "&amp;lt;" becomes
  // "&lt;" and not "<". An entity outside the table is copied as it stands.
  for (std::size_t i = 0; i < xml.size();) {
    bool replaced = false;
    for (const auto& [entity, text] : kEntities) {
      if (xml.substr(i).starts_with(entity)) {
        out += text;
        i += entity.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += xml[i++];
  }
  return out;
}

// The pages and words of pdftotext -bbox-layout, turned to the PDF's
// bottom-left origin.
errs::Result<std::vector<PageLayout>> WordsOf(std::string_view pdf) {
  pfx::TempDir dir;
  const pfx::Run run =
      pfx::Shell("pdftotext -bbox-layout '" + dir.Write("layout.pdf", pdf) + "' -");
  if (run.status != 0) return errs::Fail(errs::New("layout: pdftotext cannot read the document"));
  std::vector<PageLayout> pages;
  // The tags and texts below are views into run.out, so they last only as long as "run" does. Box
  // takes its text as a string of its own.
  std::string_view rest = run.out;
  while (true) {
    const std::size_t open = rest.find('<');
    if (open == std::string_view::npos) break;
    const std::size_t close = rest.find('>', open);
    if (close == std::string_view::npos) break;
    const std::string_view tag = rest.substr(open, close - open + 1);
    rest.remove_prefix(close + 1);
    if (tag.starts_with("<page ")) {
      PageLayout page;
      page.width = Attribute(tag, "width").value_or(0);
      page.height = Attribute(tag, "height").value_or(0);
      pages.push_back(std::move(page));
    } else if (tag.starts_with("<word ") && !pages.empty()) {
      // "rest" now starts right behind the word's start tag, so what comes before the end tag is
      // the word itself.
      const std::size_t end = rest.find("</word>");
      if (end == std::string_view::npos) break;
      PageLayout& page = pages.back();
      const double h = page.height;
      // pdftotext measures y downwards from the top, so yMax is the lower edge. On a page 150
      // high, yMin 20 and yMax 30 become y0 120 and y1 130.
      pages.back().words.push_back(
          Box{Attribute(tag, "xMin").value_or(0), h - Attribute(tag, "yMax").value_or(0),
              Attribute(tag, "xMax").value_or(0), h - Attribute(tag, "yMin").value_or(0),
              Unescape(rest.substr(0, end))});
      // The end tag stays in "rest"; the next round reads it as a tag of no interest and moves on.
      rest.remove_prefix(end);
    }
  }
  if (pages.empty()) return errs::Fail(errs::New("layout: pdftotext found no page"));
  return pages;
}

// The six numbers of a PDF transformation, the identity by default. Points are rows multiplied
// from the left, hence x uses a, c and e.
struct Matrix {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  std::pair<double, double> Apply(double x, double y) const {
    return {a * x + c * y + e, b * x + d * y + f};
  }
  // This matrix applied after m (the "cm" operator: m x CTM).
  Matrix After(const Matrix& m) const {
    // The order matters. With a current matrix that doubles and an m that moves by 10, the result
    // moves by 20, because the shift is itself scaled.
    return {m.a * a + m.b * c, m.a * b + m.b * d,     m.c * a + m.d * c,
            m.c * b + m.d * d, m.e * a + m.f * c + e, m.e * b + m.f * d + f};
  }
};

// The boxes the content stream fills: images (the unit square under the
// current matrix) and filled paths darker than a background.
class ShapeScanner {
 public:
  // Content streams put operands before their operator, so numbers are collected until an operator
  // uses them. The state is not reset at the start: use a new scanner for each page.
  std::vector<Box> Scan(std::string_view content) {
    std::string_view in = content;
    while (true) {
      in = pdf::SkipPDFSpace(in);
      if (in.empty()) break;
      const char ch = in.front();
      if (ch == '(' || ch == '<' || ch == '[' || ch == '/') {
        // Strings, names, arrays and dictionaries are read as a whole, so that letters inside
        // them, as in "(re f)", are not taken for operators.
        errs::Result<pdf::Parsed> parsed = ch == '('              ? pdf::ParsePDFLiteralString(in)
                                           : ch == '/'            ? pdf::ParsePDFNameToken(in)
                                           : ch == '['            ? pdf::ParsePDFArray(in)
                                           : in.starts_with("<<") ? pdf::ParsePDFDict(in)
                                                                  : pdf::ParsePDFHexString(in);
        if (!parsed) {
          // Dropping one byte guarantees progress when the token cannot be parsed.
          in.remove_prefix(1);
          continue;
        }
        in = parsed->rest;
        operands_.clear();
        continue;
      }
      std::size_t n = pdf::RegularTokenLength(in);
      // A stray delimiter has no regular characters; taking it as one character keeps the loop
      // from standing still.
      if (n == 0) n = 1;
      const std::string_view token = in.substr(0, n);
      in.remove_prefix(n);
      double v = 0;
      const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
      if (ec == std::errc() && end == token.data() + token.size()) {
        operands_.push_back(v);
        continue;
      }
      if (token == "BI") {
        // Inline image data runs from "ID" to the "EI" that ends it.
        const std::size_t data = in.find("ID");
        const std::size_t stop = data == std::string_view::npos ? data : in.find("EI", data + 2);
        if (stop == std::string_view::npos) break;
        in.remove_prefix(stop + 2);
        Picture("inline image");
      } else {
        Operator(token);
      }
      // Operands belong to one operator only, also when that operator is ignored here, or they
      // would be read by the next one.
      operands_.clear();
    }
    return std::move(boxes_);
  }
  // The straight strokes met by the last Scan.
  std::vector<Box> TakeRules() { return std::move(rules_); }

 private:
  bool Has(std::size_t n) const { return operands_.size() >= n; }
  // Counts from the last operand backwards: after "10 20 30 40 re", At(3) is 10 and At(0) is 40.
  // Has must be checked first, as the index would wrap below zero.
  double At(std::size_t i) const { return operands_[operands_.size() - 1 - i]; }

  // A straight stroke segment in page space, kept while its path is built.
  void Segment(std::pair<double, double> from, std::pair<double, double> to) {
    // The ends are already in page space, so a line drawn under a quarter turn is judged by how it
    // lies on the page. Slanted lines are dropped.
    const bool level = std::abs(from.second - to.second) < 0.01;
    const bool upright = std::abs(from.first - to.first) < 0.01;
    if (!level && !upright) return;
    segments_.push_back(Box{std::min(from.first, to.first), std::min(from.second, to.second),
                            std::max(from.first, to.first), std::max(from.second, to.second),
                            "rule"});
  }

  void Point(double x, double y) {
    const auto [px, py] = ctm_.Apply(x, y);
    // The first point opens the box and later ones only widen it. Points are transformed as they
    // arrive, under the matrix in force at that moment.
    if (!path_) path_ = Box{px, py, px, py, "filled shape"};
    path_->x0 = std::min(path_->x0, px);
    path_->y0 = std::min(path_->y0, py);
    path_->x1 = std::max(path_->x1, px);
    path_->y1 = std::max(path_->y1, py);
  }

  void Picture(std::string what) {
    // The box of a path still being built is put aside, because Point is used here to bound the
    // picture. All four corners are taken, so a turned picture is covered too.
    std::optional<Box> saved = std::move(path_);
    path_.reset();
    Point(0, 0);
    Point(1, 0);
    Point(0, 1);
    Point(1, 1);
    path_->what = std::move(what);
    boxes_.push_back(*path_);
    path_ = std::move(saved);
  }

  void Operator(std::string_view op) {
    if (op == "q") {
      // The fill colour is saved along with the matrix, so a light background set between q and Q
      // does not make later dark fills vanish.
      stack_.push_back({ctm_, white_});
    } else if (op == "Q") {
      // A Q without its q is ignored.
      if (!stack_.empty()) {
        ctm_ = stack_.back().first;
        white_ = stack_.back().second;
        stack_.pop_back();
      }
    } else if (op == "cm" && Has(6)) {
      ctm_ = ctm_.After({At(5), At(4), At(3), At(2), At(1), At(0)});
    } else if (op == "rg" && Has(3)) {
      // Brightness weighted as the eye sees it: a grey of 0.9 is a background, while pure red
      // gives 0.299 and counts as dark.
      white_ = 0.299 * At(2) + 0.587 * At(1) + 0.114 * At(0) > kBackground;
    } else if (op == "g" && Has(1)) {
      white_ = At(0) > kBackground;
    } else if (op == "k" && Has(4)) {
      white_ = (1 - At(3)) * (1 - At(0)) > kBackground;
    } else if (op == "re" && Has(4)) {
      const double x = At(3), y = At(2), w = At(1), h = At(0);
      // Two opposite corners bound the rectangle under scaling and quarter turns. Negative widths
      // and heights need no care, since Point takes minimum and maximum.
      Point(x, y);
      Point(x + w, y + h);
      const auto a = ctm_.Apply(x, y), b = ctm_.Apply(x + w, y), c = ctm_.Apply(x + w, y + h),
                 d = ctm_.Apply(x, y + h);
      // The four edges become rules only if the path is stroked; a fill or an n discards them.
      Segment(a, b);
      Segment(b, c);
      Segment(c, d);
      Segment(d, a);
    } else if (op == "m" && Has(2)) {
      Point(At(1), At(0));
      pen_ = ctm_.Apply(At(1), At(0));
    } else if (op == "l" && Has(2)) {
      Point(At(1), At(0));
      const auto to = ctm_.Apply(At(1), At(0));
      if (pen_) Segment(*pen_, to);
      pen_ = to;
    } else if (op == "c" && Has(6)) {
      // The two control points are included. The curve stays within the hull of its points, so the
      // box may be larger than the curve but not smaller.
      for (std::size_t i = 0; i < 6; i += 2) Point(At(5 - i), At(4 - i));
    } else if ((op == "v" || op == "y") && Has(4)) {
      for (std::size_t i = 0; i < 4; i += 2) Point(At(3 - i), At(2 - i));
    } else if (op == "f" || op == "F" || op == "f*" || op == "B" || op == "B*" || op == "b" ||
               op == "b*") {
      // A filled path counts as one box and leaves no rules, also where the operator strokes it as
      // well. A light fill adds nothing, since text may stand on it.
      if (path_ && !white_) boxes_.push_back(*path_);
      path_.reset();
      segments_.clear();
      pen_.reset();
    } else if (op == "S" || op == "s" || op == "n") {
      // Rules and frames are strokes: they may run close to text, but not
      // through it.
      if (op != "n") rules_.insert(rules_.end(), segments_.begin(), segments_.end());
      // A path ended by n is not painted, as when it only sets a clip, so its segments go without
      // having become rules.
      segments_.clear();
      pen_.reset();
      path_.reset();
    } else if (op == "Do") {
      Picture("image");
    }
  }

  Matrix ctm_;
  // False at the start because the initial fill colour of a PDF page is black.
  bool white_ = false;
  std::vector<std::pair<Matrix, bool>> stack_;
  std::vector<double> operands_;
  std::optional<Box> path_;
  std::vector<Box> boxes_;
  // The current point, already in page space, so a change of matrix does not move it.
  std::optional<std::pair<double, double>> pen_;
  std::vector<Box> segments_;
  std::vector<Box> rules_;
};

bool Near(const Box& a, const Box& b, double gap) {
  // With a gap of 8, bars at x 10..12 and 19..21 are near, being 7 apart, provided that their
  // heights are near as well.
  return a.x0 - gap <= b.x1 && b.x0 - gap <= a.x1 && a.y0 - gap <= b.y1 && b.y0 - gap <= a.y1;
}

// Shapes within kSymbolGap of each other, joined into one box each.
std::vector<Box> Symbols(std::vector<Box> shapes) {
  // The search restarts after each join, because the grown box may now reach shapes that were too
  // far before. Boxes at x 0..2, 9..11 and 18..20 end as one from 0 to 20. Each join removes a
  // shape, so the loop ends. The joined box also covers the spaces between bars, where a word
  // would spoil the code.
  bool merged = true;
  while (merged) {
    merged = false;
    for (std::size_t i = 0; i < shapes.size() && !merged; ++i) {
      for (std::size_t j = i + 1; j < shapes.size(); ++j) {
        if (!Near(shapes[i], shapes[j], kSymbolGap)) continue;
        Box& a = shapes[i];
        const Box& b = shapes[j];
        a.x0 = std::min(a.x0, b.x0);
        a.y0 = std::min(a.y0, b.y0);
        a.x1 = std::max(a.x1, b.x1);
        a.y1 = std::max(a.y1, b.y1);
        if (a.what != b.what) a.what = "graphic";
        shapes.erase(shapes.begin() + static_cast<std::ptrdiff_t>(j));
        merged = true;
        break;
      }
    }
  }
  return shapes;
}

// Graphics are joined into symbols, while rules stay single: joining the lines of a table would
// yield a box over its text.
struct PageShapes {
  std::vector<Box> graphics;
  std::vector<Box> rules;
};

errs::Result<std::vector<PageShapes>> ShapesOf(std::string_view bytes) {
  KV_ASSIGN_OR_RETURN(std::unique_ptr<pdf::PDFDocument> doc, pdf::ReadPDF(bytes));
  KV_ASSIGN_OR_RETURN(const std::vector<std::int64_t> pages, doc->Pages());
  std::vector<PageShapes> out;
  for (const std::int64_t page : pages) {
    KV_ASSIGN_OR_RETURN(const std::vector<pdf::PDFValue> refs, doc->ContentRefs(page));
    std::string content;
    for (const pdf::PDFValue& ref : refs) {
      KV_ASSIGN_OR_RETURN(const pdf::PDFValue value, doc->Resolve(ref));
      const pdf::PDFStream* stream = value.As<pdf::PDFStream>();
      // An entry that is no stream is passed over. A page without content still gets its place in
      // the list, which keeps the page indices in step with the words.
      if (stream == nullptr) continue;
      KV_ASSIGN_OR_RETURN(std::string decoded, doc->DecodeStream(*stream));
      content += decoded;
      // The streams of a page form one program, so they are scanned together. The line break keeps
      // the last token of one from running into the first of the next.
      content += '\n';
    }
    ShapeScanner scanner;
    // Scan has to come first; TakeRules only hands over what it has met.
    std::vector<Box> graphics = Symbols(scanner.Scan(content));
    out.push_back({std::move(graphics), scanner.TakeRules()});
  }
  return out;
}

bool Overlap(const Box& a, const Box& b) {
  // Both directions must share more than the tolerance. Words at x 10..50 and 49.9..80 share 0.1
  // and only touch; boxes that lie apart give a negative number.
  return std::min(a.x1, b.x1) - std::max(a.x0, b.x0) > kTouch &&
         std::min(a.y1, b.y1) - std::max(a.y0, b.y0) > kTouch;
}

// A rule crosses a word when it runs through the word's box, more than a
// touch inside its edges (a rule just under a line of text only meets the
// descenders' edge).
bool Crosses(const Box& rule, const Box& word) {
  if (rule.y0 == rule.y1) {
    // For a word at y 100..112, a level rule at 100.5 passes as an underline, while one at 105
    // crosses it.
    return rule.y0 > word.y0 + kRuleClearance && rule.y0 < word.y1 - kRuleClearance &&
           std::min(rule.x1, word.x1) - std::max(rule.x0, word.x0) > kTouch;
  }
  return rule.x0 > word.x0 + kRuleClearance && rule.x0 < word.x1 - kRuleClearance &&
         std::min(rule.y1, word.y1) - std::max(rule.y0, word.y0) > kTouch;
}

std::string Where(const Box& b) {
  return format::Sprintf("%q at x %s..%s, y %s..%s", b.what, format::Sprintf("%.1f", b.x0),
                         format::Sprintf("%.1f", b.x1), format::Sprintf("%.1f", b.y0),
                         format::Sprintf("%.1f", b.y1));
}

}  // namespace

errs::Result<std::vector<PageLayout>> ReadLayout(std::string_view pdf) {
  KV_ASSIGN_OR_RETURN(std::vector<PageLayout> pages, WordsOf(pdf));
  KV_ASSIGN_OR_RETURN(std::vector<PageShapes> shapes, ShapesOf(pdf));
  if (shapes.size() != pages.size()) {
    return errs::Fail(errs::New("layout: pdftotext and the reader count different pages"));
  }
  for (std::size_t i = 0; i < pages.size(); ++i) {
    std::vector<Box>& words = pages[i].words;
    if (!words.empty()) {
      // The smallest height is the yardstick, since a large watermark cannot raise it.
      double usual = words.front().y1 - words.front().y0;
      for (const Box& w : words) usual = std::min(usual, w.y1 - w.y0);
      // A piece such as "MUS" or a single "M" counts too, as pdftotext may split a watermark into
      // parts. The empty text is excluded because find would report it in both words. With a
      // smallest height of 8, only pieces taller than 24 are removed, so "DEMO" in normal size is
      // still checked.
      std::erase_if(words, [usual](const Box& w) {
        const bool mark =
            !w.what.empty() && (std::string_view("MUSTER").find(w.what) != std::string_view::npos ||
                                std::string_view("DEMO").find(w.what) != std::string_view::npos);
        return mark && w.y1 - w.y0 > kWatermarkRatio * usual;
      });
    }
    pages[i].graphics = std::move(shapes[i].graphics);
    pages[i].rules = std::move(shapes[i].rules);
  }
  return pages;
}

std::vector<std::string> LayoutFaults(std::string_view pdf, double margin) {
  auto pages = ReadLayout(pdf);
  // A document that cannot be read yields its error as the single fault, so a caller that expects
  // an empty list fails.
  if (!pages) return {pages.error().Message()};
  std::vector<std::string> faults;
  for (std::size_t p = 0; p < pages->size(); ++p) {
    const PageLayout& page = (*pages)[p];
    const std::string at = format::Sprintf("page %d: ", static_cast<std::int64_t>(p + 1));
    const auto inside = [&](const Box& b) {
      // A tenth of a point is below what a printer places.
      if (b.x0 < margin - 0.1 || b.y0 < margin - 0.1 || b.x1 > page.width - margin + 0.1 ||
          b.y1 > page.height - margin + 0.1) {
        faults.push_back(at + Where(b) + " leaves the printable area");
      }
    };
    for (std::size_t i = 0; i < page.words.size(); ++i) {
      inside(page.words[i]);
      // Starting behind i compares each pair once and no word with itself.
      for (std::size_t j = i + 1; j < page.words.size(); ++j) {
        if (Overlap(page.words[i], page.words[j])) {
          faults.push_back(at + Where(page.words[i]) + " overlaps " + Where(page.words[j]));
        }
      }
      for (const Box& g : page.graphics) {
        if (Overlap(page.words[i], g)) {
          faults.push_back(at + Where(page.words[i]) + " overlaps " + Where(g));
        }
      }
      for (const Box& rule : page.rules) {
        if (Crosses(rule, page.words[i])) {
          faults.push_back(at + Where(page.words[i]) + " is crossed by " + Where(rule));
        }
      }
    }
    // Graphics are held to the margin outside the word loop, so each is reported once and also on
    // a page without words. Rules are not held to it, and graphics are not compared with each
    // other.
    for (const Box& g : page.graphics) inside(g);
  }
  return faults;
}

}  // namespace kalvento::documents::documentstest
