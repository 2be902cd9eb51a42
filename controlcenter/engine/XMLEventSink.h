#pragma once
// The receiver of the XML tokenizer's events. Every text handed over points
// into the tokenizer's buffers and is valid only during the call.

namespace Morvex::XML {

class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void OnXMLInit(const char* name) = 0;
    virtual void OnXMLError(long code, const char* message) = 0;
    virtual void OnXMLEOF() = 0;
    virtual void OnXMLTag(const char* name, long depth) = 0;
    virtual void OnXMLTagClosed(const char* name, long depth) = 0;
    virtual void OnXMLAttribute(const char* attribute, const char* value, const char* tag) = 0;
    virtual void onXMLAttributesComplete(const char* /*tag*/, long /*depth*/) {}
    virtual void OnXMLValue(const char* /*value*/, const char* /*tag*/) {}
};

} // namespace Morvex::XML
