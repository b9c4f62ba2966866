// Photos that carry everything a photographer keeps in a file (EXIF with GPS, an XMP rating, IPTC
// keywords and by-line, a colour profile, a comment or PNG texts, 300 dpi), written by ImageMagick
// and exiftool, and what those tools read back from a file the program wrote.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace carried_fixtures {

namespace fs = std::filesystem;

inline std::string Quote(const fs::path& path) { return "'" + path.string() + "'"; }

inline std::string Run(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

inline bool Succeeds(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

inline void StoreBe32(std::vector<uint8_t>* out, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        (*out)[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// An RGB display profile whose only tag is its description, padded to `bytes`: a profile every
// tool recognises by that description, written to `file`. Large profiles (tables of printers and
// scanners) span several JPEG segments.
inline bool WriteTestProfile(const fs::path& file, const std::string& description, size_t bytes)
{
    std::vector<uint8_t> desc = {'d', 'e', 's', 'c', 0, 0, 0, 0, 0, 0, 0, 0};
    StoreBe32(&desc, 8, static_cast<uint32_t>(description.size() + 1));
    desc.insert(desc.end(), description.begin(), description.end());
    desc.push_back(0);
    desc.resize(desc.size() + 4 + 4 + 2 + 1 + 67, 0);  // no Unicode or Macintosh forms
    desc.resize((desc.size() + 3) & ~size_t{3}, 0);
    std::vector<uint8_t> profile(128 + 4 + 12, 0);
    StoreBe32(&profile, 0, static_cast<uint32_t>(profile.size() + desc.size()));
    StoreBe32(&profile, 8, 0x02100000);
    const char* words[] = {"mntr", "RGB ", "XYZ "};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 4; ++k)
            profile[12 + 4 * i + k] = static_cast<uint8_t>(words[i][k]);
    for (int k = 0; k < 4; ++k)
        profile[36 + k] = static_cast<uint8_t>("acsp"[k]);
    StoreBe32(&profile, 68, 0x0000F6D6);  // the D50 illuminant
    StoreBe32(&profile, 72, 0x00010000);
    StoreBe32(&profile, 76, 0x0000D32D);
    StoreBe32(&profile, 128, 1);
    for (int k = 0; k < 4; ++k)
        profile[132 + k] = static_cast<uint8_t>("desc"[k]);
    StoreBe32(&profile, 136, 144);
    StoreBe32(&profile, 140, static_cast<uint32_t>(desc.size()));
    profile.insert(profile.end(), desc.begin(), desc.end());
    profile.resize(std::max(profile.size(), bytes & ~size_t{3}), 0);
    StoreBe32(&profile, 0, static_cast<uint32_t>(profile.size()));
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(profile.data()), static_cast<std::streamsize>(profile.size()));
    return static_cast<bool>(out);
}

constexpr const char* kProfileName = "Wide Test RGB";
constexpr const char* kComment = "dawn at the harbour";

// What a source holds besides EXIF, GPS, XMP, a profile beyond 64 KB and 300 dpi, which all hold.
struct SourceKind {
    const char* name;  // its extension chooses the file's type
    const char* make;  // ImageMagick's options for the picture
    bool iptc;
    bool comment;
    bool pngTitle;     // a PNG tEXt other than the comment
};

inline const SourceKind kSources[] = {
    {"camera.jpg", "-quality 95", true, true, false},
    {"phone.png", "", false, true, true},
    {"scan8.tif", "-depth 8 -compress none", true, false, false},
    {"scan16.tif", "-depth 16 -compress zip -define tiff:endian=msb", true, false, false},
};

// Writes the source: a 48 x 32 picture at 300 dpi, tagged by exiftool.
inline bool MakeSource(const fs::path& folder, const SourceKind& kind)
{
    const fs::path profile = folder / "wide.icc";
    if (!fs::exists(profile) && !WriteTestProfile(profile, kProfileName, 100000))
        return false;
    const fs::path file = folder / kind.name;
    std::string tags = "-Artist='Ann Example' -GPSLatitude=48.5 -GPSLatitudeRef=N -GPSLongitude=9.25 "
                       "-GPSLongitudeRef=E -XMP:Rating=4 -XMP-dc:Subject=harbour '-ICC_Profile<=" +
                       profile.string() + "'";
    if (kind.iptc)
        tags += " -IPTC:Keywords=harbour -IPTC:By-line='Ann Example'";
    if (kind.comment)
        tags += fs::path(kind.name).extension() == ".png" ? " -PNG:Comment='" + std::string(kComment) + "'"
                                                          : " -Comment='" + std::string(kComment) + "'";
    if (kind.pngTitle)
        tags += " -PNG:Title=Harbour";
    return Succeeds("convert -seed 3 -size 48x32 plasma:fractal -density 300 -units PixelsPerInch " +
                    std::string(kind.make) + " " + Quote(file)) &&
           Succeeds("exiftool -q -overwrite_original " + tags + " " + Quote(file));
}

// What exiftool and ImageMagick read from one file.
struct CarriedReport {
    std::map<std::string, std::string> tags;  // exiftool's tag name to value
    std::string profiles;                     // ImageMagick's profile names, each followed by a blank
    double xDpi = 0, yDpi = 0;                // ImageMagick's resolution in dots per inch

    std::string Tag(const char* name) const
    {
        const auto at = tags.find(name);
        return at == tags.end() ? std::string() : at->second;
    }
};

inline std::vector<CarriedReport> ReadCarried(const std::vector<fs::path>& files)
{
    std::string command = "exiftool -a -s -n -EXIF:Artist -GPS:GPSLatitude -XMP:Rating -IPTC:Keywords -IPTC:By-line "
                          "-ICC_Profile:ProfileDescription -Comment -PNG:Title";
    for (const fs::path& file : files)
        command += " " + Quote(file);
    std::map<std::string, std::map<std::string, std::string>> byFile;
    auto* current = files.size() == 1 ? &byFile[files[0].string()] : nullptr;
    std::istringstream lines(Run(command + " 2>&1"));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("======== ", 0) == 0) {
            current = &byFile[line.substr(9)];
            continue;
        }
        const size_t colon = line.find(" : ");
        if (!current || colon == std::string::npos)
            continue;
        std::string name = line.substr(0, colon);
        name.erase(name.find_last_not_of(' ') + 1);
        std::string& value = (*current)[name];
        value += (value.empty() ? "" : "\n") + line.substr(colon + 3);
    }
    std::vector<CarriedReport> reports;
    for (const fs::path& file : files) {
        CarriedReport report;
        report.tags = byFile[file.string()];
        std::istringstream verbose(Run("identify -verbose " + Quote(file) + " 2>/dev/null"));
        for (std::string line; std::getline(verbose, line);) {
            const size_t at = line.find("Profile-");
            const size_t colon = line.find(':', at);
            if (at != std::string::npos && colon != std::string::npos)
                report.profiles += line.substr(at + 8, colon - at - 8) + " ";
        }
        const std::string dpi = Run("identify -units PixelsPerInch -format '%x %y' " + Quote(file) + " 2>/dev/null");
        std::sscanf(dpi.c_str(), "%lf %lf", &report.xDpi, &report.yDpi);
        reports.push_back(std::move(report));
    }
    return reports;
}

}  // namespace carried_fixtures
