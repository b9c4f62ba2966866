#include "formats/extended_xmp.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

// Named: the sources of this library are compiled together, and their unnamed namespaces meet.
namespace extended_xmp {
namespace {

constexpr char kNoteNamespace[] = "http://ns.adobe.com/xmp/note/";
constexpr std::string_view kNoteProperty = "HasExtendedXMP";
// The note's attribute and its namespace declaration, with the GUID: room kept for it in the
// main packet.
constexpr size_t kNoteRoom = 160;

// ----- MD5 (RFC 1321) -----

uint32_t RotateLeft(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

void Md5Block(const uint8_t* block, uint32_t state[4])
{
    static const uint32_t k[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
    static const int shift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                  5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                  4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                  6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    uint32_t m[16];
    for (int i = 0; i < 16; ++i)
        m[i] = static_cast<uint32_t>(block[4 * i]) | static_cast<uint32_t>(block[4 * i + 1]) << 8 |
               static_cast<uint32_t>(block[4 * i + 2]) << 16 | static_cast<uint32_t>(block[4 * i + 3]) << 24;
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        const uint32_t next = d;
        d = c;
        c = b;
        b = b + RotateLeft(a + f + k[i] + m[g], shift[i]);
        a = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

// ----- the packet's markup -----

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view LocalName(std::string_view name)
{
    const size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string_view PrefixOf(std::string_view name)
{
    const size_t colon = name.find(':');
    return colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
}

enum class MarkupKind { Start, End, Other };

// One piece of markup: a start tag, an end tag, or something the walk steps over (comments,
// processing instructions, CDATA sections, declarations).
struct Markup {
    MarkupKind kind = MarkupKind::Other;
    size_t start = 0, end = 0;   // the '<', one past the '>'
    size_t nameEnd = 0;          // one past a tag's qualified name
    std::string_view name;
    bool selfClosing = false;
};

// The markup at or after `from`; false when there is none, or it is not closed.
bool NextMarkup(std::string_view text, size_t from, Markup* m)
{
    const size_t at = text.find('<', from);
    if (at == std::string_view::npos)
        return false;
    *m = Markup{};
    m->start = at;
    const auto closedBy = [&](std::string_view closer, size_t after) {
        const size_t found = text.find(closer, after);
        if (found == std::string_view::npos)
            return false;
        m->end = found + closer.size();
        return true;
    };
    if (text.compare(at, 4, "<!--") == 0)
        return closedBy("-->", at + 4);
    if (text.compare(at, 9, "<![CDATA[") == 0)
        return closedBy("]]>", at + 9);
    if (text.compare(at, 2, "<?") == 0)
        return closedBy("?>", at + 2);
    if (text.compare(at, 2, "<!") == 0)
        return closedBy(">", at + 2);
    const bool endTag = at + 1 < text.size() && text[at + 1] == '/';
    size_t p = at + (endTag ? 2 : 1);
    const size_t nameStart = p;
    while (p < text.size() && !IsSpace(text[p]) && text[p] != '>' && text[p] != '/')
        ++p;
    if (p == nameStart)
        return false;
    m->name = text.substr(nameStart, p - nameStart);
    m->nameEnd = p;
    char quote = 0;
    for (; p < text.size(); ++p) {
        const char c = text[p];
        if (quote) {
            quote = c == quote ? 0 : quote;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            break;
        }
    }
    if (p >= text.size())
        return false;
    m->end = p + 1;
    m->kind = endTag ? MarkupKind::End : MarkupKind::Start;
    m->selfClosing = !endTag && text[p - 1] == '/';
    return true;
}

// One past the end of the element whose start tag is given; false when it is not closed.
bool ElementEnd(std::string_view text, const Markup& startTag, size_t* end)
{
    if (startTag.selfClosing) {
        *end = startTag.end;
        return true;
    }
    int depth = 1;
    Markup m;
    for (size_t at = startTag.end; NextMarkup(text, at, &m); at = m.end) {
        if (m.kind == MarkupKind::Start && !m.selfClosing)
            ++depth;
        else if (m.kind == MarkupKind::End && --depth == 0) {
            *end = m.end;
            return true;
        }
    }
    return false;
}

struct Attribute {
    size_t start = 0, end = 0;   // from the white space before its name to one past its closing quote
    std::string_view name, value;
};

bool ReadAttributes(std::string_view text, const Markup& tag, std::vector<Attribute>* attributes)
{
    attributes->clear();
    size_t p = tag.nameEnd;
    const size_t limit = tag.end - 1;
    for (;;) {
        Attribute a;
        a.start = p;
        while (p < limit && IsSpace(text[p]))
            ++p;
        if (p >= limit || text[p] == '/')
            return true;
        const size_t nameStart = p;
        while (p < limit && !IsSpace(text[p]) && text[p] != '=')
            ++p;
        a.name = text.substr(nameStart, p - nameStart);
        while (p < limit && IsSpace(text[p]))
            ++p;
        if (p >= limit || text[p] != '=')
            return false;
        ++p;
        while (p < limit && IsSpace(text[p]))
            ++p;
        if (p >= limit || (text[p] != '"' && text[p] != '\''))
            return false;
        const char quote = text[p++];
        const size_t close = text.find(quote, p);
        if (close == std::string_view::npos || close >= limit)
            return false;
        a.value = text.substr(p, close - p);
        p = close + 1;
        a.end = p;
        if (a.name.empty())
            return false;
        attributes->push_back(a);
    }
}

struct Description {
    Markup startTag;
    std::vector<Attribute> attributes;
    // Property elements: from the white space before each to one past its end.
    std::vector<std::pair<size_t, size_t>> elements;
    std::vector<std::string_view> elementNames;
};

struct Layout {
    bool hasMeta = false;
    Markup metaStart;        // x:xmpmeta, when the packet has one around its rdf:RDF
    Markup rdfStart;
    size_t rdfEndTag = 0;    // the '<' of </rdf:RDF>
    std::vector<Description> descriptions;
};

// Attributes a description carries for its own sake rather than as properties: namespace
// declarations, the RDF attributes (rdf:about and its kin) and xml:lang.
bool IsStructural(std::string_view name, std::string_view rdfPrefix)
{
    return name == "xmlns" || name.substr(0, 6) == "xmlns:" || PrefixOf(name) == rdfPrefix || PrefixOf(name) == "xml";
}

bool ReadLayout(std::string_view text, Layout* layout)
{
    *layout = Layout{};
    Markup m;
    size_t at = 0;
    for (;; at = m.end) {
        if (!NextMarkup(text, at, &m))
            return false;
        if (m.kind != MarkupKind::Start)
            continue;
        const std::string_view local = LocalName(m.name);
        if (local == "xmpmeta" || local == "xapmeta") {
            layout->hasMeta = true;
            layout->metaStart = m;
        } else if (local == "RDF") {
            break;
        }
    }
    if (m.selfClosing)
        return false;
    layout->rdfStart = m;
    for (at = m.end; NextMarkup(text, at, &m);) {
        if (m.kind == MarkupKind::End) {
            layout->rdfEndTag = m.start;
            return true;
        }
        if (m.kind != MarkupKind::Start) {
            at = m.end;
            continue;
        }
        size_t end = 0;
        if (!ElementEnd(text, m, &end))
            return false;
        if (LocalName(m.name) == "Description") {
            Description d;
            d.startTag = m;
            if (!ReadAttributes(text, m, &d.attributes))
                return false;
            Markup child;
            for (size_t c = m.end; !m.selfClosing && NextMarkup(text, c, &child) && child.start < end;) {
                if (child.kind != MarkupKind::Start) {
                    c = child.end;
                    continue;
                }
                size_t childEnd = 0;
                if (!ElementEnd(text, child, &childEnd))
                    return false;
                size_t from = child.start;
                while (from > c && IsSpace(text[from - 1]))
                    --from;
                d.elements.emplace_back(from, childEnd);
                d.elementNames.push_back(child.name);
                c = childEnd;
            }
            layout->descriptions.push_back(std::move(d));
        }
        at = end;
    }
    return false;
}

struct Cut {
    size_t start, end;
};

// The text without the cuts (which do not overlap).
std::string WithoutCuts(std::string_view text, std::vector<Cut> cuts)
{
    std::sort(cuts.begin(), cuts.end(), [](const Cut& a, const Cut& b) { return a.start < b.start; });
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    for (const Cut& c : cuts) {
        out.append(text.substr(at, c.start - at));
        at = c.end;
    }
    out.append(text.substr(at));
    return out;
}

// The packet without any HasExtendedXMP property; the packet itself when its layout cannot be read.
std::string WithoutNote(const std::string& packet)
{
    Layout layout;
    if (!ReadLayout(packet, &layout))
        return packet;
    std::vector<Cut> cuts;
    for (const Description& d : layout.descriptions) {
        for (const Attribute& a : d.attributes)
            if (LocalName(a.name) == kNoteProperty)
                cuts.push_back({a.start, a.end});
        for (size_t i = 0; i < d.elements.size(); ++i)
            if (LocalName(d.elementNames[i]) == kNoteProperty)
                cuts.push_back({d.elements[i].first, d.elements[i].second});
    }
    return WithoutCuts(packet, cuts);
}

std::vector<Attribute> NamespaceDeclarations(std::string_view text, const Markup& tag)
{
    std::vector<Attribute> all, declarations;
    if (ReadAttributes(text, tag, &all))
        for (const Attribute& a : all)
            if (a.name == "xmlns" || a.name.substr(0, 6) == "xmlns:")
                declarations.push_back(a);
    return declarations;
}

bool IsHexGuid(std::string_view text)
{
    if (text.size() != 32)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && IsSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

}  // namespace
}  // namespace extended_xmp

using namespace extended_xmp;

std::string Md5HexUpper(const std::string& bytes)
{
    uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    const size_t whole = bytes.size() / 64 * 64;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    for (size_t at = 0; at < whole; at += 64)
        Md5Block(data + at, state);
    uint8_t tail[128] = {};
    const size_t rest = bytes.size() - whole;
    if (rest)
        std::memcpy(tail, data + whole, rest);
    tail[rest] = 0x80;
    const size_t tailBytes = rest < 56 ? 64 : 128;
    const uint64_t bits = static_cast<uint64_t>(bytes.size()) * 8;
    for (int i = 0; i < 8; ++i)
        tail[tailBytes - 8 + i] = static_cast<uint8_t>(bits >> (8 * i));
    for (size_t at = 0; at < tailBytes; at += 64)
        Md5Block(tail + at, state);
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (uint32_t word : state)
        for (int i = 0; i < 4; ++i) {
            const auto byte = static_cast<uint8_t>(word >> (8 * i));
            hex += digits[byte >> 4];
            hex += digits[byte & 15];
        }
    return hex;
}

std::string ExtendedXmpGuidOf(const std::string& mainPacket)
{
    Layout layout;
    if (!ReadLayout(mainPacket, &layout))
        return {};
    const std::string_view text = mainPacket;
    for (const Description& d : layout.descriptions) {
        for (const Attribute& a : d.attributes)
            if (LocalName(a.name) == kNoteProperty)
                return IsHexGuid(Trimmed(a.value)) ? std::string(Trimmed(a.value)) : std::string();
        for (size_t i = 0; i < d.elements.size(); ++i) {
            if (LocalName(d.elementNames[i]) != kNoteProperty)
                continue;
            Markup start;
            if (!NextMarkup(text, d.elements[i].first, &start) || start.selfClosing)
                return {};
            const size_t close = text.rfind('<', d.elements[i].second - 1);
            const std::string_view value = Trimmed(text.substr(start.end, close - start.end));
            return IsHexGuid(value) ? std::string(value) : std::string();
        }
    }
    return {};
}

bool JoinExtendedXmp(const std::string& mainPacket, const std::string& extended, size_t limit, std::string* joined)
{
    Layout rest;
    if (!ReadLayout(extended, &rest))
        return false;
    const std::string main = WithoutNote(mainPacket);
    Layout layout;
    if (!ReadLayout(main, &layout))
        return false;
    // The rest's descriptions leave the elements that declared their namespaces: each takes the
    // declarations it does not make itself.
    std::vector<Attribute> outer = NamespaceDeclarations(extended, rest.rdfStart);
    if (rest.hasMeta) {
        const std::vector<Attribute> meta = NamespaceDeclarations(extended, rest.metaStart);
        outer.insert(outer.begin(), meta.begin(), meta.end());
    }
    std::string inserted;
    for (const Description& d : rest.descriptions) {
        size_t end = 0;
        if (!ElementEnd(extended, d.startTag, &end))
            return false;
        std::string declarations;
        for (const Attribute& a : outer) {
            const bool own = std::any_of(d.attributes.begin(), d.attributes.end(),
                                         [&](const Attribute& b) { return b.name == a.name; });
            const bool given = declarations.find(" " + std::string(a.name) + "=") != std::string::npos;
            if (!own && !given)
                declarations += " " + std::string(a.name) + "=\"" + std::string(a.value) + "\"";
        }
        inserted += "\n ";
        inserted.append(extended, d.startTag.start, d.startTag.nameEnd - d.startTag.start);
        inserted += declarations;
        inserted.append(extended, d.startTag.nameEnd, end - d.startTag.nameEnd);
        if (main.size() + inserted.size() > limit)
            return false;
    }
    inserted += "\n";
    if (main.size() + inserted.size() > limit)
        return false;
    *joined = main.substr(0, layout.rdfEndTag) + inserted + main.substr(layout.rdfEndTag);
    return true;
}

bool SplitExtendedXmp(const std::string& packet, size_t mainLimit, std::string* mainPacket, std::string* extended)
{
    const std::string base = WithoutNote(packet);
    Layout layout;
    if (!ReadLayout(base, &layout) || layout.descriptions.empty() || mainLimit < kNoteRoom)
        return false;
    const std::string_view rdfPrefix = PrefixOf(layout.rdfStart.name);
    struct Property {
        size_t description;
        bool attribute;
        size_t index;
        Cut cut;
    };
    std::vector<Property> properties;
    for (size_t i = 0; i < layout.descriptions.size(); ++i) {
        const Description& d = layout.descriptions[i];
        for (size_t k = 0; k < d.attributes.size(); ++k)
            if (!IsStructural(d.attributes[k].name, rdfPrefix))
                properties.push_back({i, true, k, {d.attributes[k].start, d.attributes[k].end}});
        for (size_t k = 0; k < d.elements.size(); ++k)
            properties.push_back({i, false, k, {d.elements[k].first, d.elements[k].second}});
    }
    // The largest go first, so that the many small properties readers look for (rating, label,
    // dates, keywords) stay in the packet every reader reads.
    std::stable_sort(properties.begin(), properties.end(), [](const Property& a, const Property& b) {
        return a.cut.end - a.cut.start > b.cut.end - b.cut.start;
    });
    size_t size = base.size();
    size_t moving = 0;
    while (size + kNoteRoom > mainLimit && moving < properties.size()) {
        size -= properties[moving].cut.end - properties[moving].cut.start;
        ++moving;
    }
    if (size + kNoteRoom > mainLimit || moving == 0)
        return false;
    properties.erase(properties.begin() + static_cast<std::ptrdiff_t>(moving), properties.end());
    std::sort(properties.begin(), properties.end(), [](const Property& a, const Property& b) {
        return a.cut.start < b.cut.start;
    });

    // The rest: the packet's own x:xmpmeta and rdf:RDF start tags (with the namespaces they
    // declare), and for each description that gives up properties its start tag with them.
    std::string rest = layout.hasMeta ? base.substr(layout.metaStart.start, layout.metaStart.end - layout.metaStart.start)
                                      : std::string("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">");
    rest.append(base, layout.rdfStart.start, layout.rdfStart.end - layout.rdfStart.start);
    std::vector<Cut> cuts;
    for (size_t i = 0; i < layout.descriptions.size(); ++i) {
        const Description& d = layout.descriptions[i];
        std::string attributes, elements;
        bool any = false;
        for (const Attribute& a : d.attributes)
            if (IsStructural(a.name, rdfPrefix))
                attributes.append(base, a.start, a.end - a.start);
        for (const Property& p : properties) {
            if (p.description != i)
                continue;
            any = true;
            cuts.push_back(p.cut);
            if (p.attribute)
                attributes.append(base, p.cut.start, p.cut.end - p.cut.start);
            else
                elements.append(base, p.cut.start, p.cut.end - p.cut.start);
        }
        if (!any)
            continue;
        const std::string name(d.startTag.name);
        rest += "\n <" + name + attributes + (elements.empty() ? "/>" : ">" + elements + "\n </" + name + ">");
    }
    rest += "\n</" + std::string(layout.rdfStart.name) + ">";
    rest += layout.hasMeta ? "\n</" + std::string(layout.metaStart.name) + ">" : std::string("\n</x:xmpmeta>");

    // The main packet names the rest in its first description, under a prefix that description
    // leaves free (or already binds to the note's namespace).
    std::string main = WithoutCuts(base, cuts);
    Layout mainLayout;
    if (!ReadLayout(main, &mainLayout) || mainLayout.descriptions.empty())
        return false;
    const Description& first = mainLayout.descriptions.front();
    std::string prefix = "xmpNote", declaration;
    for (int n = 1;; ++n) {
        const auto bound = std::find_if(first.attributes.begin(), first.attributes.end(), [&](const Attribute& a) {
            return a.name == "xmlns:" + prefix;
        });
        if (bound == first.attributes.end()) {
            declaration = " xmlns:" + prefix + "=\"" + kNoteNamespace + "\"";
            break;
        }
        if (bound->value == kNoteNamespace)
            break;
        prefix = "xmpNote" + std::to_string(n);
    }
    const std::string note = declaration + " " + prefix + ":" + std::string(kNoteProperty) + "=\"" + Md5HexUpper(rest) + "\"";
    main.insert(first.startTag.nameEnd, note);
    if (main.size() > mainLimit)
        return false;
    mainPacket->swap(main);
    extended->swap(rest);
    return true;
}
