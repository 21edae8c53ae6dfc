/*
 * Turns the key/value sections of a TSkinData into a TSkinTheme, and supplies the drawing helpers
 * skinned windows use. Build reads the Skin, Frame and Colors keys through TReader, which parses
 * numbers, colours, margins and pictures, logs unusable values and falls back to defaults. It then
 * scans every section for Fonts, Area. and Element. entries. TSkinAnchoredRect::Place stretches a
 * design-space rectangle to the window's size. TSkinImage::Draw draws one state cell of a
 * horizontal picture strip, nine-sliced by its margins, and SkinQFont turns a font entry into a
 * QFont with fallback families.
 */
#include "platform/skin/SkinTheme.h"

#include <QImageReader>
#include <QPainter>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "platform/log/Log.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/QtText.h"
#include "platform/rtl/SysUtils.h"
#include "platform/skin/SkinData.h"

namespace {

// A picture's size in the skin's pixels, whatever its device pixel ratio.
QSize LogicalSize(const QImage& image)
{
    // deviceIndependentSize divides by the device pixel ratio, so an @2x picture reports the plain
    // picture's size.
    return image.deviceIndependentSize().toSize();
}

// Always yields at least one part: empty text gives one empty part, "a,,b" gives three, and a
// trailing comma gives a trailing empty part.
std::vector<std::string> SplitList(const std::string& text)
{
    std::vector<std::string> parts;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find(',', pos);
        if (end == std::string::npos)
            end = text.size();
        parts.push_back(Trim(std::string_view(text).substr(pos, end - pos)));
        pos = end + 1;
    }
    return parts;
}

// Exactly count integers, each clamped to [lo, hi]; false when the text does
// not hold them.
bool ReadInts(const std::string& text, size_t count, int lo, int hi, std::vector<int>& out)
{
    const std::vector<std::string> parts = SplitList(text);
    // Empty text is rejected outright, because SplitList still returns one empty part for it.
    if (text.empty() || parts.size() != count)
        return false;
    out.clear();
    for (const std::string& p : parts) {
        if (p.empty())
            return false;
        size_t used = 0;
        long long v = 0;
        try {
            // Parts are trimmed, and the used-length check below rejects trailing text such as
            // "12px"; out-of-range numbers throw and count as unreadable.
            v = std::stoll(p, &used, 10);
        } catch (...) {
            return false;
        }
        if (used != p.size())
            return false;
        // Values are clamped, not rejected: "300" read as a colour channel becomes 255.
        out.push_back(static_cast<int>(std::clamp<long long>(v, lo, hi)));
    }
    return true;
}

QColor ReadColor(const std::string& text)
{
    if (text.empty())
        return {};
    // Text starting with '#' is left to QColor's own parsing.
    if (text[0] == '#') {
        QColor c(QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
        return c.isValid() ? c : QColor();
    }
    std::vector<int> v;
    // Three numbers give an opaque colour and four add alpha, as in "255,0,0,128".
    if (ReadInts(text, 3, 0, 255, v))
        return QColor(v[0], v[1], v[2]);
    if (ReadInts(text, 4, 0, 255, v))
        return QColor(v[0], v[1], v[2], v[3]);
    return {};
}

QMargins ReadMargins(const std::string& text)
{
    std::vector<int> v;
    // Unreadable margins come back null, which Draw treats as a plain stretch.
    if (!ReadInts(text, 4, 0, TSkinTheme::kMaxImageSide, v))
        return {};
    return QMargins(v[0], v[1], v[2], v[3]);
}

class TReader {
public:
    TReader(const TSkinData& data, std::string folder) : FData(data), FFolder(std::move(folder)) {}

    // Callers treat empty text as an unset key.
    std::string Str(const std::string& section, const std::string& key) const
    {
        return FData.ReadString(section, key, "");
    }
    // An unset key returns def silently, unreadable text is logged and returns def, and readable
    // values are clamped to [lo, hi] without logging.
    int Int(const std::string& section, const std::string& key, int def, int lo, int hi) const
    {
        std::vector<int> v;
        const std::string text = Str(section, key);
        if (text.empty())
            return def;
        if (!ReadInts(text, 1, lo, hi, v)) {
            Bad(section, key, text);
            return def;
        }
        return v[0];
    }
    // An invalid colour means unset; it is logged only when text was actually given.
    QColor Color(const std::string& section, const std::string& key) const
    {
        const std::string text = Str(section, key);
        QColor c = ReadColor(text);
        if (!text.empty() && !c.isValid())
            Bad(section, key, text);
        return c;
    }
    QMargins Margins(const std::string& section, const std::string& key) const
    {
        const std::string text = Str(section, key);
        std::vector<int> v;
        // The check here only decides whether to log; ReadMargins parses the text again for the
        // result.
        if (!text.empty() && !ReadInts(text, 4, 0, TSkinTheme::kMaxImageSide, v))
            Bad(section, key, text);
        return ReadMargins(text);
    }
    QImage Image(const std::string& section, const std::string& key) const
    {
        const std::string name = Str(section, key);
        if (name.empty())
            return {};
        if (FFolder.empty()) {
            logging::Error("skin: [" + section + "] " + key + ": no folder to read " + name + " from");
            return {};
        }
        // Images come from the skin's own folder, never from elsewhere.
        const std::filesystem::path rel(AnsiToOsPath(name));
        // Absolute paths, names with a root such as a drive letter, and any ".." component are
        // refused.
        bool inside = !rel.is_absolute() && !rel.has_root_name();
        for (const auto& part : rel)
            if (part == "..")
                inside = false;
        if (!inside) {
            logging::Error("skin: [" + section + "] " + key + ": " + name + " is not inside the skin folder");
            return {};
        }
        const std::filesystem::path path = std::filesystem::path(AnsiToOsPath(FFolder)) / rel;
        QImageReader reader(QString::fromStdString(path.string()));
        // size() reads only the header, so oversized or unreadable files are refused before any
        // decoding.
        const QSize size = reader.size();
        if (!size.isValid() || size.width() > TSkinTheme::kMaxImageSide || size.height() > TSkinTheme::kMaxImageSide) {
            logging::Error("skin: [" + section + "] " + key + ": " + name + " is missing, unreadable or too large");
            return {};
        }
        // A valid double-size picture is used in place of the plain one.
        if (QImage sharp = Sharp(path, size, name); !sharp.isNull())
            return sharp;
        QImage image = reader.read();
        if (image.isNull())
            logging::Error("skin: " + name + ": " + QStringToAnsi(reader.errorString()));
        return image;
    }
    // The same picture at double size ("name@2x.png" beside "name.png"), marked
    // so Qt paints it sharp on screens scaled to 200 %. The rest of the skin
    // keeps counting in the plain picture's pixels. Null when there is none or
    // it does not fit.
    static QImage Sharp(const std::filesystem::path& path, QSize size, const std::string& name)
    {
        const std::filesystem::path sharpPath =
            path.parent_path() / (path.stem().string() + "@2x" + path.extension().string());
        std::error_code ec;
        if (!std::filesystem::is_regular_file(sharpPath, ec))
            return {};
        QImageReader reader(QString::fromStdString(sharpPath.string()));
        // The @2x picture must be exactly twice the plain size in both directions.
        if (reader.size() != size * 2) {
            logging::Error("skin: " + name + ": its @2x picture is not twice its size; the plain one is used");
            return {};
        }
        QImage image = reader.read();
        if (image.isNull()) {
            logging::Error("skin: " + name + " @2x: " + QStringToAnsi(reader.errorString()));
            return {};
        }
        // A ratio of 2 makes its logical size equal the plain picture's, so margins and states
        // keep plain pixel counts.
        image.setDevicePixelRatio(2);
        return image;
    }
    TSkinImage SkinImage(const std::string& section, const std::string& key) const
    {
        TSkinImage img;
        img.Image = Image(section, key);
        if (img.Image.isNull())
            return img;
        // States come from the key plus "States", in the range 1 to 16; a strip narrower than its
        // states, such as 3 pixels wide for 4 states, falls back to 1.
        img.States = Int(section, key + "States", 1, 1, 16);
        if (LogicalSize(img.Image).width() / img.States < 1)
            img.States = 1;
        img.Margins = Margins(section, key + "Margins");
        return img;
    }
    void Bad(const std::string& section, const std::string& key, const std::string& value) const
    {
        logging::Error("skin: [" + section + "] " + key + " = '" + value + "' is not usable; ignored");
    }

private:
    const TSkinData& FData;
    std::string FFolder;
};

bool StartsWithNoCase(const std::string& text, const std::string& prefix)
{
    // The text must be strictly longer than the prefix, so a section named just "Area." matches
    // nothing.
    return text.size() > prefix.size() && SameText(std::string_view(text).substr(0, prefix.size()), prefix);
}

}  // namespace

QRect TSkinAnchoredRect::Place(QSize design, QSize current) const
{
    const int dx = current.width() - design.width();
    const int dy = current.height() - design.height();
    int l = Rect.left(), r = Rect.left() + Rect.width();
    int t = Rect.top(), b = Rect.top() + Rect.height();
    // A right anchor moves the right edge by the width change, and moves the left edge too when
    // not anchored left. With design 640 by 480 and current 800 by 600, (600, 0, 40, 20) anchored
    // right becomes (760, 0, 40, 20), and anchored left and right it becomes 200 wide.
    if (Anchors & akRight) {
        r += dx;
        if (!(Anchors & akLeft))
            l += dx;
    }
    if (Anchors & akBottom) {
        b += dy;
        if (!(Anchors & akTop))
            t += dy;
    }
    // Sizes are floored at zero when shrinking would invert the rectangle.
    return QRect(l, t, std::max(0, r - l), std::max(0, b - t));
}

QSize TSkinImage::StateSize() const
{
    if (Image.isNull())
        return {};
    const QSize size = LogicalSize(Image);
    // The strip is split evenly, and leftover columns go unused: 100 pixels with 3 states gives
    // 33-pixel cells.
    return QSize(size.width() / std::max(1, States), size.height());
}

void TSkinImage::Draw(QPainter& painter, const QRect& target, int state) const
{
    if (Image.isNull() || target.isEmpty())
        return;
    const QSize ss = StateSize();
    state = std::clamp(state, 0, States - 1);
    const QRect src(state * ss.width(), 0, ss.width(), ss.height());
    QMargins m = Margins;
    // Margins larger than the picture or than the target shrink to fit.
    m.setLeft(std::min(m.left(), ss.width() / 2));
    m.setRight(std::min(m.right(), ss.width() - m.left()));
    m.setTop(std::min(m.top(), ss.height() / 2));
    m.setBottom(std::min(m.bottom(), ss.height() - m.top()));
    // Sources are counted in the plain picture's pixels; a sharp picture holds
    // scale times as many.
    const int scale = std::max(1, qRound(Image.devicePixelRatio()));
    const auto pixels = [scale](const QRect& r) { return QRect(r.topLeft() * scale, r.size() * scale); };
    if (m.isNull()) {
        painter.drawImage(target, Image, pixels(src));
        return;
    }
    QMargins d = m;
    // When the target is narrower than both margins, they shrink in proportion: target 10 with
    // margins 8 and 8 gives 5 and 5.
    if (d.left() + d.right() > target.width()) {
        const double f = double(target.width()) / (d.left() + d.right());
        d.setLeft(int(d.left() * f));
        d.setRight(target.width() - d.left());
    }
    if (d.top() + d.bottom() > target.height()) {
        const double f = double(target.height()) / (d.top() + d.bottom());
        d.setTop(int(d.top() * f));
        d.setBottom(target.height() - d.top());
    }
    // Four cut positions on each axis split source and target into nine pieces: corners keep their
    // size, edge pieces stretch one way and the middle both.
    const int sx[4] = {src.left(), src.left() + m.left(), src.left() + src.width() - m.right(),
                       src.left() + src.width()};
    const int sy[4] = {src.top(), src.top() + m.top(), src.top() + src.height() - m.bottom(), src.top() + src.height()};
    const int tx[4] = {target.left(), target.left() + d.left(), target.left() + target.width() - d.right(),
                       target.left() + target.width()};
    const int ty[4] = {target.top(), target.top() + d.top(), target.top() + target.height() - d.bottom(),
                       target.top() + target.height()};
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) {
            const QRect s(sx[col], sy[row], sx[col + 1] - sx[col], sy[row + 1] - sy[row]);
            const QRect t(tx[col], ty[row], tx[col + 1] - tx[col], ty[row + 1] - ty[row]);
            // Empty pieces, such as zero margins on one side, are skipped.
            if (!s.isEmpty() && !t.isEmpty())
                painter.drawImage(t, Image, pixels(s));
        }
}

TSkinTheme TSkinTheme::Build(const TSkinData& data, const std::string& folder)
{
    TSkinTheme theme;
    // Empty data returns the theme before FEmpty is cleared, so Empty() stays true.
    if (data.Empty())
        return theme;
    theme.FEmpty = false;
    const TReader r(data, folder);

    std::vector<int> v;
    const std::string design = r.Str("Skin", "DesignSize");
    // DesignSize needs two numbers of at least 1 and defaults to 640 by 480.
    if (ReadInts(design, 2, 1, kMaxCoordinate, v))
        theme.FDesignSize = QSize(v[0], v[1]);
    else {
        if (!design.empty())
            r.Bad("Skin", "DesignSize", design);
        theme.FDesignSize = QSize(640, 480);
    }

    TSkinFrame& f = theme.FFrame;
    f.Image = r.SkinImage("Frame", "Image");
    // The frame is always drawn as a single state.
    f.Image.States = 1;
    f.InactiveImage = r.Image("Frame", "InactiveImage");
    // An inactive picture is kept only when it matches the frame picture's logical size, so it is
    // also dropped when there is no frame picture.
    if (LogicalSize(f.InactiveImage) != LogicalSize(f.Image.Image))
        f.InactiveImage = QImage();
    f.Color = r.Color("Frame", "Color");
    // CaptionHeight defaults to 0, which leaves windows on their system frame.
    f.CaptionHeight = r.Int("Frame", "CaptionHeight", 0, 0, 512);
    f.BorderWidth = r.Int("Frame", "BorderWidth", 4, 0, 64);
    f.ClientMargins = r.Margins("Frame", "ClientMargins");
    f.RollUpHeight = r.Int("Frame", "RollUpHeight", 0, 0, 512);
    const std::string title = r.Str("Frame", "TitleOffset");
    // An unreadable TitleOffset keeps its default and is not logged.
    if (ReadInts(title, 2, -kMaxCoordinate, kMaxCoordinate, v))
        f.TitleOffset = QPoint(v[0], v[1]);
    if (!r.Str("Frame", "TitleFont").empty())
        f.TitleFont = r.Str("Frame", "TitleFont");

    TSkinColors& c = theme.FColors;
    c.WindowText = r.Color("Colors", "WindowText");
    c.Window = r.Color("Colors", "Window");
    c.ButtonText = r.Color("Colors", "ButtonText");
    c.Button = r.Color("Colors", "Button");
    c.Highlight = r.Color("Colors", "Highlight");
    c.HighlightText = r.Color("Colors", "HighlightText");
    c.CaptionText = r.Color("Colors", "CaptionText");
    c.CaptionTextInactive = r.Color("Colors", "CaptionTextInactive");
    c.EditText = r.Color("Colors", "EditText");
    c.EditBackground = r.Color("Colors", "EditBackground");
    c.Border = r.Color("Colors", "Border");

    for (const TSkinData::TSection& s : data.Sections()) {
        if (SameText(s.Name, "Fonts")) {
            for (const auto& [key, value] : s.Values) {
                // Entries read as "family, height, bold"; a zero or unreadable height keeps the
                // default. SplitList always returns at least one part, so parts[0] exists.
                const std::vector<std::string> parts = SplitList(value);
                TSkinFont font;
                font.Family = parts[0];
                if (parts.size() > 1 && ReadInts(parts[1], 1, -200, 200, v) && v[0] != 0)
                    font.Height = v[0];
                font.Bold = parts.size() > 2 && SameText(parts[2], "bold");
                if (font.Family.empty()) {
                    r.Bad("Fonts", key, value);
                    continue;
                }
                // Keys are stored lower-cased, so Font lookups ignore case, and a later duplicate
                // key overwrites an earlier one.
                theme.FFonts[LowerCase(key)] = font;
            }
        } else if (StartsWithNoCase(s.Name, "Area.")) {
            TSkinArea area;
            area.Name = s.Name.substr(5);
            const std::string rect = r.Str(s.Name, "Rect");
            // Rect is given as left, top, right, bottom: "10,0,110,20" becomes QRect(10, 0, 100,
            // 20), and an edge before its opposite is rejected.
            if (!ReadInts(rect, 4, -kMaxCoordinate, kMaxCoordinate, v) || v[2] < v[0] || v[3] < v[1]) {
                r.Bad(s.Name, "Rect", rect);
                continue;
            }
            area.Bounds.Rect = QRect(v[0], v[1], v[2] - v[0], v[3] - v[1]);
            const std::string anchors = r.Str(s.Name, "Anchors");
            if (!anchors.empty()) {
                // A given Anchors list replaces the default completely; unknown words are logged
                // while the known ones still apply.
                area.Bounds.Anchors = 0;
                for (const std::string& a : SplitList(anchors)) {
                    if (SameText(a, "left"))
                        area.Bounds.Anchors |= akLeft;
                    else if (SameText(a, "top"))
                        area.Bounds.Anchors |= akTop;
                    else if (SameText(a, "right"))
                        area.Bounds.Anchors |= akRight;
                    else if (SameText(a, "bottom"))
                        area.Bounds.Anchors |= akBottom;
                    else
                        r.Bad(s.Name, "Anchors", anchors);
                }
            }
            area.Image = r.Image(s.Name, "Image");
            area.ImageMargins = r.Margins(s.Name, "ImageMargins");
            // A later section of the same name replaces the earlier one.
            auto same = std::find_if(theme.FAreas.begin(), theme.FAreas.end(),
                                     [&](const TSkinArea& a) { return SameText(a.Name, area.Name); });
            if (same != theme.FAreas.end())
                *same = std::move(area);
            else
                theme.FAreas.push_back(std::move(area));
        } else if (StartsWithNoCase(s.Name, "Element.")) {
            TSkinElement e;
            e.Name = s.Name.substr(8);
            e.Image = r.SkinImage(s.Name, "Image");
            e.Track = r.SkinImage(s.Name, "Track");
            e.Progress = r.SkinImage(s.Name, "Progress");
            e.Thumb = r.SkinImage(s.Name, "Thumb");
            e.Glyph = r.SkinImage(s.Name, "Glyph");
            e.Color = r.Color(s.Name, "Color");
            e.BorderColor = r.Color(s.Name, "BorderColor");
            e.TextColor = r.Color(s.Name, "TextColor");
            e.HotColor = r.Color(s.Name, "HotColor");
            e.HotTextColor = r.Color(s.Name, "HotTextColor");
            e.Padding = r.Margins(s.Name, "Padding");
            e.FontKey = r.Str(s.Name, "Font");
            // Elements are keyed by lower-cased name, so a later section of the same name
            // overwrites an earlier one.
            theme.FElements[LowerCase(e.Name)] = std::move(e);
        }
    }
    return theme;
}

const TSkinArea* TSkinTheme::Area(const std::string& name) const
{
    // A linear, case-insensitive scan in file order.
    for (const TSkinArea& a : FAreas)
        if (SameText(a.Name, name))
            return &a;
    return nullptr;
}

const TSkinElement* TSkinTheme::Element(const std::string& name) const
{
    auto it = FElements.find(LowerCase(name));
    return it == FElements.end() ? nullptr : &it->second;
}

TSkinFont TSkinTheme::Font(const std::string& key) const
{
    // An empty key means "Default"; an unknown key falls back to the "default" entry and then to
    // the built-in font.
    auto it = FFonts.find(LowerCase(key.empty() ? "Default" : key));
    if (it != FFonts.end())
        return it->second;
    it = FFonts.find("default");
    if (it != FFonts.end())
        return it->second;
    return TSkinFont{"新宋体", -12, false};
}

QFont SkinQFont(const std::string& family, int height, bool bold)
{
    QFont font;
    const QString asked = AnsiToQString(family);
    QStringList families{asked};
    // The Song faces of Windows, under either name, and then the CJK faces a
    // Linux desktop carries.
    static const QStringList song{QStringLiteral("新宋体"), QStringLiteral("NSimSun"), QStringLiteral("宋体"),
                                  QStringLiteral("SimSun")};
    // When the requested face is one of these, the others are added as alternatives in list order.
    if (song.contains(asked, Qt::CaseInsensitive))
        for (const QString& s : song)
            if (!families.contains(s))
                families << s;
    // These general families come after any requested face, so Qt tries them only when the earlier
    // ones are missing.
    families << QStringLiteral("Noto Sans CJK SC") << QStringLiteral("Noto Serif CJK SC")
             << QStringLiteral("WenQuanYi Micro Hei") << QStringLiteral("Droid Sans Fallback")
             << QStringLiteral("sans-serif");
    font.setFamilies(families);
    // Both signs of a form height mean about that many pixels here: a cell
    // height taken literally would shrink a substituted CJK face to
    // unreadable size, as its line spacing is far larger than the bitmap
    // Song face's.
    font.setPixelSize(std::clamp(std::abs(height), 6, 200));
    font.setBold(bold);
    return font;
}

QFont SkinQFont(const TSkinFont& font)
{
    return SkinQFont(font.Family, font.Height, font.Bold);
}
