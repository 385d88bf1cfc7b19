// Checks a document with an XML parser of its own, libxml2's xmllint, so that
// a mistake shared by our writer and our own check (XmlCheck.h) is still
// caught. The build sets TAVREL_XMLLINT to the program when it finds one.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace tavrel::test {

// "" when xmllint reads the document without complaint, else its complaint;
// nullopt when there is no xmllint to ask.
inline std::optional<std::string> xmllint_problem(const std::string& doc)
{
#ifdef TAVREL_XMLLINT
    static int serial = 0;
    const std::string stem = testing::TempDir() + "tavrel-xmllint-" + std::to_string(++serial);
    const std::string file = stem + ".svg", complaint = stem + ".err";
    std::ofstream(file, std::ios::binary) << doc;
    const std::string command = std::string("\"") + TAVREL_XMLLINT + "\" --noout \"" + file + "\" 2>\"" + complaint + "\"";
    const int status = std::system(command.c_str());
    std::ifstream in(complaint, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(file.c_str());
    std::remove(complaint.c_str());
    if (status != 0 && text.empty())
        text = "xmllint failed with status " + std::to_string(status);
    return text;
#else
    (void)doc;
    return std::nullopt;
#endif
}

}  // namespace tavrel::test
