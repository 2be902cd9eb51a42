/*
 * Flattens the lines into one string whose size() counts the final zero.
 */
#include "plugin/shell/SequencerInfo.h"

std::string buildSequencerInfo(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += "\r\n";
    }
    text.push_back('\0');
    return text;
}
