#pragma once
// What the command line asks for besides a batch job: the usage and version
// texts, and the picture files the window opens from a file manager.
#include <optional>
#include <string>
#include <vector>

// The text "--help" or "--version" prints, when that is the only argument;
// nothing for any other command line.
std::optional<std::string> InformationText(const std::vector<std::string>& args);

std::string UsageText();
std::string VersionText();

// The extensions (lower case, no dot) that a result is written in by name;
// any other writes BMP.
const std::vector<std::string>& WrittenExtensions();

// The maps the window loads at start: one or two arguments that each name a
// readable regular file (or a link to one) with an extension the registry
// knows. Empty for any other command line, which the window ignores.
std::vector<std::string> MapsToOpen(const std::vector<std::string>& args);
