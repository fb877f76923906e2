#pragma once
// An XML handler that writes every event as one line (text pieces joined), so the
// events of the fast scanner and of expat can be compared as text. Used by the
// XML tests and by the fuzz target that holds the two engines against each other.
#include <string>
#include <string_view>

#include "sheet/Xml.h"

namespace xml_events {

class Recorder : public sheet::xml::Handler {
public:
    std::string log;
    int restarts = 0;
    std::string stopAt;  // stop when this element starts

    void startElement(std::string_view name, const char** atts) override {
        parser->collectText(true);
        flush();
        log += "<" + std::string(name);
        for (; *atts != nullptr; atts += 2) log += " " + std::string(atts[0]) + "=[" + atts[1] + "]";
        log += ">\n";
        if (!stopAt.empty() && name == stopAt) parser->stop();
    }
    void endElement(std::string_view name) override {
        flush();
        log += "</" + std::string(name) + ">\n";
    }
    void characters(std::string_view text) override { text_ += text; }
    void restart() override {
        ++restarts;
        log.clear();
        text_.clear();
    }
    std::string done() {
        flush();
        return log;
    }

private:
    void flush() {
        if (!text_.empty()) log += "text[" + text_ + "]\n";
        text_.clear();
    }
    std::string text_;
};

}  // namespace xml_events
