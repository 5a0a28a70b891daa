/*
 * Turns events into lines of text and lines back into events. Writing is a plain switch over the
 * kind, while reading is driven by a table that gives each kind its name, its possible forms and
 * the reader of each field. A line is split into words, its kind is looked up, its fields are
 * gathered by key, and the form that fits then reads them in the table's order, whatever their
 * order on the line. Errors travel as text, where an empty string means success. The switch and
 * the table describe the same format, so a change to one needs the matching change to the other.
 */
#include "hid/record_events.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "hid/record_text.h"

namespace zk::record {
namespace {

// A line's fields by key, as they stand.
using Values = std::map<std::string_view, std::string_view>;

// Reads the value of the field `key` into the event: empty when it is
// sound, else why not.
using ReadField = std::string (*)(std::string_view key, std::string_view value, Event& event);

// Decides which error wins when a line has several faults. A transfer with a bad len= and no us=
// is refused for the missing us=; an open with a bad feature= and no input= is refused for
// feature=.
enum class Need {
  Ahead,   // a line without it is refused before any value is read
  InTurn,  // a line without it is refused when its turn comes
};

struct Field {
  std::string_view key;
  Need need;
  ReadField read;
};

// One form of an event's line: the fields read after dev=, in this order,
// and what is checked of the event they make.
struct Form {
  std::string_view when = {};  // the key whose presence marks this form; empty for any line
  std::vector<Field> fields = {};
  std::string (*check)(const Event& event, const Values& values) = nullptr;
};

// The name serves both directions: kindName() writes it and kindNamed() looks it up. The list of
// forms must not be empty, since formOf() falls back on its last entry.
struct KindFields {
  Kind kind;
  const char* name;
  std::vector<Form> forms;  // the first that fits the line
};

std::string said(std::string_view key, std::string_view value, std::string_view why) {
  return std::string(key) + "=" + std::string(value) + " " + std::string(why);
}

std::string readResult(std::string_view key, std::string_view value, Event& event) {
  if (value == "ok") {
    event.ok = true;
    return {};
  }
  if (value == "fail" || value.starts_with("fail:")) {
    event.ok = false;
    // Five is the length of "fail:", so a bare "fail" or "fail:" leaves the error text untouched,
    // while "fail:No%20space" gives "No space".
    if (value.size() > 5) {
      auto text = unescape(value.substr(5));
      if (!text) return said(key, value, "is badly escaped");
      event.error = *text;
    }
    return {};
  }
  return said(key, value, "is neither ok nor fail");
}

// One reader for both ids, with the member to fill chosen at compile time. It parses into a wider
// type first, so that 10000 is refused by the range check and not cut to 0. A "0x" prefix is
// refused too, as from_chars does not take one.
template <std::uint16_t Event::*kId>
std::string readId(std::string_view key, std::string_view value, Event& event) {
  unsigned id = 0;
  if (!number(value, id, 16) || id > 0xFFFF) return std::string(key) + "= is no 16-bit hex number";
  event.*kId = static_cast<std::uint16_t>(id);
  return {};
}

std::string readPath(std::string_view key, std::string_view value, Event& event) {
  auto path = unescape(value);
  if (!path) return std::string(key) + "= is badly escaped";
  event.path = *path;
  return {};
}

// Accepts -1 as the lowest value, besides zero and up. The member is written before the range
// check, so a refused line can leave the bad number in the event.
template <int Event::*kLength>
std::string readLength(std::string_view key, std::string_view value, Event& event) {
  if (!number(value, event.*kLength) || event.*kLength < -1)
    return said(key, value, "is no length");
  return {};
}

std::string readDescriptor(std::string_view key, std::string_view value, Event& event) {
  // formatEvent() writes "-" for an empty descriptor; here it leaves the event's descriptor as it
  // was.
  if (value == "-") return {};
  auto bytes = unhex(value);
  if (!bytes) return std::string(key) + "= is no hex";
  if (bytes->size() > kMaxReportBytes)
    return std::string(key) + "= holds more than " + std::to_string(kMaxReportBytes) + " bytes";
  event.descriptor = std::move(*bytes);
  return {};
}

// len= sizes the report that data= then fills.
std::string readReportLength(std::string_view key, std::string_view value, Event& event) {
  std::size_t length = 0;
  if (!number(value, length) || length > kMaxReportBytes)
    return said(key, value, "is no length (at most " + std::to_string(kMaxReportBytes) + ")");
  // The limit is checked before this allocation, so a huge len= cannot claim memory. The zeros
  // only carry the length to readReportBytes().
  event.bytes.assign(length, 0);
  return {};
}

// Relies on readReportLength() having run, since the size of event.bytes is the announced length.
// For len=2, data=01ff passes, and data=01 is refused as holding 1 byte.
std::string readReportBytes(std::string_view key, std::string_view value, Event& event) {
  auto bytes = unhex(value);
  if (!bytes) return std::string(key) + "= is no hex";
  if (bytes->size() != event.bytes.size())
    return std::string(key) + "= holds " + std::to_string(bytes->size()) + " bytes, len= says " +
           std::to_string(event.bytes.size());
  event.bytes = std::move(*bytes);
  return {};
}

std::string readDuration(std::string_view key, std::string_view value, Event& event) {
  if (!number(value, event.durationUs) || event.durationUs < 0)
    return said(key, value, "is no duration");
  return {};
}

std::string checkFailedOpen(const Event& event, const Values& values) {
  // Reached with result=ok, because the mere presence of result= picks this form.
  if (event.ok) return "an open that worked gives its lengths, not result=";
  // The two allowed are dev= and result=; a length beside them makes a third.
  if (values.size() > 2) return "a failed open gives nothing but result=";
  return {};
}

std::string checkInput(const Event& event, const Values&) {
  // len=0 with an empty data= gets through both readers, so an empty input report has to be caught
  // here. For set and get it is accepted.
  if (event.bytes.empty()) return "an input report of no bytes";
  return {};
}

// Every kind of event, its name and its fields after dev=.
const std::vector<KindFields>& kinds() {
  static const std::vector<Field> kReport = {{"len", Need::Ahead, readReportLength},
                                             {"data", Need::Ahead, readReportBytes}};
  static const std::vector<Field> kTransfer = {{"len", Need::Ahead, readReportLength},
                                               {"data", Need::Ahead, readReportBytes},
                                               {"result", Need::Ahead, readResult},
                                               {"us", Need::Ahead, readDuration}};
  static const std::vector<KindFields> kKinds = {
      {Kind::Arrive,
       "arrive",
       {{.fields = {{"vid", Need::Ahead, readId<&Event::vendorId>},
                    {"pid", Need::Ahead, readId<&Event::productId>},
                    {"path", Need::Ahead, readPath}}}}},
      // A failed open gives its result alone; one that worked, what it opened.
      {Kind::Open,
       "open",
       {{.when = "result",
         .fields = {{"result", Need::InTurn, readResult}},
         .check = checkFailedOpen},
        {.fields = {{"feature", Need::InTurn, readLength<&Event::featureLength>},
                    {"input", Need::InTurn, readLength<&Event::inputLength>},
                    {"output", Need::InTurn, readLength<&Event::outputLength>},
                    {"descriptor", Need::InTurn, readDescriptor}}}}},
      {Kind::Remove, "remove", {{}}},
      {Kind::Set, "set", {{.fields = kTransfer}}},
      {Kind::Get, "get", {{.fields = kTransfer}}},
      {Kind::Input, "input", {{.fields = kReport, .check = checkInput}}},
  };
  return kKinds;
}

const KindFields* kindNamed(std::string_view name) {
  const auto& all = kinds();
  const auto found =
      std::find_if(all.begin(), all.end(), [&](const KindFields& k) { return name == k.name; });
  return found == all.end() ? nullptr : &*found;
}

const char* kindName(Kind kind) {
  for (const KindFields& k : kinds()) {
    if (k.kind == kind) return k.name;
  }
  // Reached only by a kind that the table does not list; kindNamed() would not find this name
  // again.
  return "?";
}

// Looks through all forms of the kind, not just the one that fits. So feature= beside result=
// counts as known here and is refused later by checkFailedOpen(), with a message that says more.
bool takes(const KindFields& kind, std::string_view key) {
  if (key == "dev") return true;
  return std::any_of(kind.forms.begin(), kind.forms.end(), [&](const Form& form) {
    return std::any_of(form.fields.begin(), form.fields.end(),
                       [&](const Field& field) { return field.key == key; });
  });
}

const Form& formOf(const KindFields& kind, const Values& values) {
  for (const Form& form : kind.forms) {
    if (form.when.empty() || values.count(form.when)) return form;
  }
  return kind.forms.back();
}

// A word of the line in quotes, as the messages name it. Appended, not
// inserted before: g++ 12 at -O3 warns falsely (-Wrestrict) of a quote
// inserted before a string.
std::string quoted(std::string_view word) {
  std::string text;
  text.reserve(word.size() + 2);
  text.append(1, '\'').append(word).append(1, '\'');
  return text;
}

// The words after the kind, as key=value each once, in the order of the line.
std::string splitFields(const std::vector<std::string_view>& t, Values& values,
                        std::vector<std::string_view>& order) {
  for (std::size_t i = 3; i < t.size(); ++i) {
    // The first '=' ends the key. escape() turns an '=' inside a value into %3D, so written values
    // hold none. An empty value is allowed, as in data= for a transfer of no bytes.
    const std::size_t eq = t[i].find('=');
    if (eq == std::string_view::npos || eq == 0) return quoted(t[i]) + " is no field (key=value)";
    const std::string_view key = t[i].substr(0, eq);
    if (!values.emplace(key, t[i].substr(eq + 1)).second)
      return "field '" + std::string(key) + "' twice";
    // The map sorts by key, so the line's own order is kept apart; with it, readFields() names the
    // first unknown field as it stands on the line.
    order.push_back(key);
  }
  return {};
}

// What the kind's form makes of the line's fields.
std::string readFields(const KindFields& kind, const Values& values,
                       const std::vector<std::string_view>& order, Event& event) {
  const std::string name = kind.name;
  for (std::string_view key : order) {
    if (!takes(kind, key))
      return "unknown field '" + std::string(key) + "' in a " + name + " event";
  }
  const Form& form = formOf(kind, values);
  if (values.count("dev") == 0) return "a " + name + " event without dev=";
  for (const Field& field : form.fields) {
    if (field.need == Need::Ahead && values.count(field.key) == 0)
      return "a " + name + " event without " + std::string(field.key) + "=";
  }
  const std::string_view device = values.at("dev");
  if (!number(device, event.device) || event.device < 1)
    return "dev=" + std::string(device) + " is no attachment number";
  for (const Field& field : form.fields) {
    const auto value = values.find(field.key);
    if (value == values.end())  // a field needed in turn: an open's lengths
      return "an " + name + " event without " + std::string(field.key) + "=";
    if (auto why = field.read(field.key, value->second, event); !why.empty()) return why;
  }
  return form.check ? form.check(event, values) : std::string();
}

}  // namespace

// Gives the line without its line break, which the recorder adds. A get numbered 7, begun at 1500
// on attachment 1 and lasting 300, becomes "7 1500 get dev=1 len=2 data=01ff result=ok us=300".
std::string formatEvent(const Event& event) {
  std::string line = std::to_string(event.number) + " " + std::to_string(event.timeUs) + " " +
                     kindName(event.kind) + " dev=" + std::to_string(event.device);
  const auto result = [&] {
    if (event.ok) return std::string(" result=ok");
    return event.error.empty() ? std::string(" result=fail")
                               : " result=fail:" + escape(event.error);
  };
  switch (event.kind) {
    case Kind::Arrive:
      line += " vid=" + hex4(event.vendorId) + " pid=" + hex4(event.productId) +
              " path=" + escape(event.path);
      break;
    case Kind::Open:
      // An open that worked must not write result=, since that key alone makes the reader take the
      // line for a failed open.
      if (!event.ok) {
        line += result();
        break;
      }
      line += " feature=" + std::to_string(event.featureLength) +
              " input=" + std::to_string(event.inputLength) +
              " output=" + std::to_string(event.outputLength) +
              " descriptor=" + (event.descriptor.empty() ? "-" : hex(event.descriptor));
      break;
    case Kind::Remove: break;
    case Kind::Set:
    case Kind::Get:
      line += " len=" + std::to_string(event.bytes.size()) + " data=" + hex(event.bytes) +
              result() + " us=" + std::to_string(event.durationUs);
      break;
    case Kind::Input:
      line += " len=" + std::to_string(event.bytes.size()) + " data=" + hex(event.bytes);
      break;
  }
  return line;
}

// Does not reset the event first: fields that the line does not carry keep the values the caller
// left in them, so each line wants a fresh event. The views used on the way point into the line,
// which must live until the call returns.
std::string parseEvent(std::string_view line, Event& event) {
  const std::vector<std::string_view> t = tokens(line);
  // A removal is the shortest line, with exactly four words: "9 2000 remove dev=1".
  if (t.size() < 4) return "an event needs a number, a time, a kind and dev=";
  if (!number(t[0], event.number)) return quoted(t[0]) + " is no event number";
  if (!number(t[1], event.timeUs) || event.timeUs < 0)
    return quoted(t[1]) + " is no time in microseconds";
  const KindFields* kind = kindNamed(t[2]);
  if (!kind) return "unknown event '" + std::string(t[2]) + "'";
  event.kind = kind->kind;
  Values values;
  std::vector<std::string_view> order;
  if (auto why = splitFields(t, values, order); !why.empty()) return why;
  return readFields(*kind, values, order, event);
}

}  // namespace zk::record
