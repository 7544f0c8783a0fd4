/*
 * Builds the texts and file lists that the program's start answers from the command line. These
 * are the usage text, whose list of formats read is grouped from the picture-format registry, the
 * version text, the fixed list of written extensions and the maps the window opens.
 * InformationText answers only a single argument. MapsToOpen checks every file name against both
 * the registry and the file system before the window gets any of them.
 */
#include "app/CommandLine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "app/Options.h"
#include "imagefiles/PictureFormats.h"

#ifndef QUORVEL_VERSION
#error "QUORVEL_VERSION comes from the CMake project's version"
#endif

namespace {

// "Bitmaps (.bmp), JPEG Image File (.jpeg .jpg), ...": the registry's
// entries in its order, one group per description.
std::string FormatsRead() {
  // Each pair is a description and its space-separated extensions. A linear find_if keeps the
  // order in which each description first appears, which a sorted map would lose.
  std::vector<std::pair<std::string, std::string>> groups;
  for (const TFileFormat& format : FileFormats().Entries()) {
    auto same = std::find_if(groups.begin(), groups.end(), [&](auto& g) { return g.first == format.Description; });
    if (same == groups.end())
      groups.emplace_back(format.Description, "." + format.Extension);
    else
      same->second += " ." + format.Extension;
  }
  // Indented lines that break between groups and stay within 80 columns.
  std::string text, line;
  for (const auto& [description, extensions] : groups) {
    const std::string group = description + " (" + extensions + ")";
    // The 2 is for the ", " separator and the 1 is for the comma that ends a broken line. For
    // example, a 70-character line and a 9-character group give 70+2+9+1=82, which is over 80, so
    // the line is flushed with ",\n". A group longer than 77 characters still gets a line of its
    // own, because only a non-empty line is broken.
    if (!line.empty() && line.size() + 2 + group.size() + 1 > 80) {
      text += line + ",\n";
      line.clear();
    }
    // The first group on each line takes the two-space indent and each later group takes ", ".
    line += (line.empty() ? "  " : ", ") + group;
  }
  // The last line gets no trailing comma. With an empty registry the result is just "\n".
  return text + line + "\n";
}

bool IsReadableFile(const std::string& name) {
  struct stat info {};
  // stat follows links, so a link to a regular file passes. Directories and devices fail S_ISREG,
  // and access checks read permission.
  return stat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(name.c_str(), R_OK) == 0;
}

}  // namespace

std::optional<std::string> InformationText(const std::vector<std::string>& args) {
  // "--help" next to any other argument gets no answer here. ParseOptions also refuses to treat it
  // as an option, so it stays an ordinary argument.
  if (args.size() != 1) return std::nullopt;
  if (args[0] == "--help") return UsageText();
  if (args[0] == "--version") return VersionText();
  return std::nullopt;
}

const std::vector<std::string>& WrittenExtensions() {
  // These are the same six extensions that the usage text lists under the formats written.
  static const std::vector<std::string> extensions{"bmp", "jpg", "png", "tga", "tif", "tiff"};
  return extensions;
}

std::string UsageText() {
  // The text is assembled on each call because it embeds the option lines and the registry's
  // format groups.
  return "Usage: quorvel [options] [map1 [map2]]\n"
         "       quorvel [options] map1 map2 result [/d]\n"
         "       quorvel [options] cutoff map1 map2 result\n"
         "       quorvel --help | --version\n"
         "\n"
         "Without arguments quorvel opens its window. One or two picture files open in\n"
         "the window as map one and map two.\n"
         "\n"
         "Batch jobs, which open no window:\n"
         "  quorvel map1 map2 result [/d]\n"
         "      combine without repair\n"
         "  quorvel cutoff map1 map2 result\n"
         "      repair both maps (cutoff in degrees), then combine\n"
         "With /d as the fourth argument a failure is also shown in a message box.\n"
         "The repair overwrites a pixel whose direction differs from each of its four\n"
         "edge neighbours by more than the cutoff angle with the direction of its\n"
         "closest neighbour.\n"
         "A failed job writes its message to standard error and exits with code 1.\n"
         "\n" +
         OptionsUsageText() +
         "\n"
         "Formats read, by extension in any letter case:\n" +
         FormatsRead() +
         "Formats written, by the lower-cased extension of result:\n"
         "  .bmp BMP, .jpg JPEG (quality 100), .png PNG, .tga TGA,\n"
         "  .tif .tiff TIFF (16-bit RGB, Deflate); BMP for any other\n"
         "\n"
         "Environment:\n"
         "  QUORVEL_REFERENCE_MATH=1\n"
         "      combine and repair through the reference arithmetic alone\n"
         "  QUORVEL_MAX_ISA=avx512|avx2|baseline\n"
         "      cap the instruction set the program uses\n"
         "  QUORVEL_STAGE_TIMES=FILE\n"
         "      write when each stage of a batch job ran, one line each, to FILE\n"
         "  DISPLAY, WAYLAND_DISPLAY, QT_QPA_PLATFORM\n"
         "      where the window and the /d box are shown\n"
         "\n"
         "The manual page: man quorvel (quorvel.1 in share/man/man1 of the installation).\n";
}

std::string VersionText() {
  // QUORVEL_VERSION must expand to a string literal that joins the adjacent literals; the #error
  // above stops a build that lacks it.
  return "quorvel " QUORVEL_VERSION "\n"
         "Copyright (c) 2026 the quorvel developers\n"
         "License: MIT <https://opensource.org/licenses/MIT>\n"
         "This is free software: you are free to change and redistribute it.\n"
         "There is NO WARRANTY, to the extent permitted by law.\n";
}

std::vector<std::string> MapsToOpen(const std::vector<std::string>& args) {
  // Zero arguments, or more than two, open no maps.
  if (args.empty() || args.size() > 2) return {};
  for (const std::string& name : args) {
    const std::string ext = ExtractFileExt(name);
    // The extension carries its leading dot, so at least one character must follow the dot, and
    // substr(1) drops the dot for the registry lookup. One rejected name empties the whole list:
    // "a.png" with "notes.txt" opens neither.
    if (ext.size() < 2 || !FileFormats().FindExt(ext.substr(1)) || !IsReadableFile(name)) return {};
  }
  return args;
}
