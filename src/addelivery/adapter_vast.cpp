#include "addelivery/adapter_vast.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <climits>
#include <memory>

#include "addelivery/vast_events.h"
#include "addelivery/xml_writer.h"

namespace addelivery {
namespace {

struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

bool Named(const xmlNode* node, const char* name) {
  return node && node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, X(name)) == 0;
}

// The first element called `name` at or below `node`, in document order.
xmlNode* FindFirst(xmlNode* node, const char* name) {
  for (; node; node = node->next) {
    if (Named(node, name)) return node;
    if (node->type != XML_ELEMENT_NODE) continue;
    if (xmlNode* found = FindFirst(node->children, name)) return found;
  }
  return nullptr;
}

// The direct child of `parent` called `name`.
xmlNode* Child(xmlNode* parent, const char* name) {
  for (xmlNode* node = parent->children; node; node = node->next) {
    if (Named(node, name)) return node;
  }
  return nullptr;
}

xmlNode* NewElement(xmlDoc* doc, const char* name) { return xmlNewDocNode(doc, nullptr, X(name), nullptr); }

// <name><![CDATA[url]]></name>; values are made XML characters first, as in
// the documents this server writes itself.
xmlNode* NewCdataElement(xmlDoc* doc, const char* name, std::string_view url) {
  xmlNode* element = NewElement(doc, name);
  const std::string text = ToXmlChars(url);
  xmlAddChild(element, xmlNewCDataBlock(doc, X(text.c_str()), static_cast<int>(text.size())));
  return element;
}

// Inserts `node` as a child of `parent` before its first child called
// `before`, or at the end.
void InsertBefore(xmlNode* parent, xmlNode* node, const char* before) {
  if (xmlNode* next = Child(parent, before)) {
    xmlAddPrevSibling(next, node);
  } else {
    xmlAddChild(parent, node);
  }
}

xmlNode* TrackingEventsOf(xmlDoc* doc, xmlNode* linear) {
  if (xmlNode* existing = Child(linear, "TrackingEvents")) return existing;
  xmlNode* events = NewElement(doc, "TrackingEvents");
  if (xmlNode* duration = Child(linear, "Duration")) {
    xmlAddNextSibling(duration, events);
  } else if (xmlNode* clicks = Child(linear, "VideoClicks")) {
    xmlAddPrevSibling(clicks, events);
  } else {
    InsertBefore(linear, events, "MediaFiles");
  }
  return events;
}

xmlNode* VideoClicksOf(xmlDoc* doc, xmlNode* linear) {
  if (xmlNode* existing = Child(linear, "VideoClicks")) return existing;
  xmlNode* clicks = NewElement(doc, "VideoClicks");
  InsertBefore(linear, clicks, "MediaFiles");
  return clicks;
}

void AddEvents(xmlDoc* doc, xmlNode* linear, std::string_view events_url) {
  xmlNode* events = TrackingEventsOf(doc, linear);
  for (const TrackingEvent& e : kTrackingEvents) {
    xmlNode* tracking =
        NewCdataElement(doc, "Tracking", std::string(events_url) + "&event=" + std::string(e.reported));
    xmlNewProp(tracking, X("event"), X(std::string(e.event).c_str()));
    if (e.event == kProgressEvent) xmlNewProp(tracking, X("offset"), X(std::string(kProgressOffset).c_str()));
    xmlAddChild(events, tracking);
  }
}

void AddClickTracking(xmlDoc* doc, xmlNode* linear, std::string_view click_url) {
  xmlNode* clicks = VideoClicksOf(doc, linear);
  xmlNode* tracking = NewCdataElement(doc, "ClickTracking", click_url);
  // ClickThrough comes first in VideoClicks, then the trackers.
  if (xmlNode* through = Child(clicks, "ClickThrough")) {
    xmlAddNextSibling(through, tracking);
  } else {
    xmlAddChild(clicks, tracking);
  }
}

// After the first Impression: this server's own impression (outside tags
// only) and the viewable impression.
void AddImpressions(xmlDoc* doc, xmlNode* root, const AdapterTracking& tracking, AdapterVastSource source) {
  xmlNode* impression = FindFirst(root, "Impression");
  if (!impression) return;
  xmlNode* viewable = NewElement(doc, "ViewableImpression");
  xmlAddChild(viewable, NewCdataElement(doc, "Viewable", tracking.viewable));
  xmlNode* anchor = impression;
  if (source == AdapterVastSource::kOutsideTag) {
    anchor = xmlAddNextSibling(impression, NewCdataElement(doc, "Impression", tracking.impression));
  }
  xmlAddNextSibling(anchor, viewable);
}

std::optional<std::string> Write(xmlDoc* doc) {
  xmlChar* buffer = nullptr;
  int size = 0;
  xmlDocDumpMemoryEnc(doc, &buffer, &size, "UTF-8");
  if (!buffer) return std::nullopt;
  std::string text(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(size));
  xmlFree(buffer);
  return text;
}

}  // namespace

std::optional<std::string> AddAdapterTracking(std::string_view vast, AdapterVastSource source,
                                              const AdapterTracking& tracking) {
  if (vast.empty() || vast.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  // No network, no external entities, no DTD loading; libxml2's default
  // limits on entity expansion stay on (no XML_PARSE_HUGE).
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  DocPtr doc(xmlReadMemory(vast.data(), static_cast<int>(vast.size()), nullptr, nullptr, options));
  if (!doc) return std::nullopt;
  xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!Named(root, "VAST")) return std::nullopt;

  if (source != AdapterVastSource::kRtbBid) AddImpressions(doc.get(), root, tracking, source);
  if (xmlNode* linear = FindFirst(root, "Linear")) {
    if (source != AdapterVastSource::kOwnDocument) AddEvents(doc.get(), linear, tracking.events);
    if (source != AdapterVastSource::kRtbBid) AddClickTracking(doc.get(), linear, tracking.click);
  }
  return Write(doc.get());
}

}  // namespace addelivery
