/*
 * Turns the quota groups of an Antigravity answer into usage windows and picks a plan label. Each
 * group's name becomes a label that goes into the ids, and its buckets are searched for one
 * five-hour and one weekly entry, which add_bucket appends to the shared Reading in that order.
 * The plan is read from a separate branch of the answer, so it can be set even when no group gives
 * a window.
 */
#include "engine/conversions/conversions.h"

namespace aviary::engine {

namespace {

// The group's own name as the ids and the card use it; "—" when it has none.
std::string group_label(const json::Json* name) {
  // An empty text, false and 0 all fall through to the dash, while true and a number such as 7
  // become the labels "true" and "7".
  if (const std::string* t = conv::text(name); t != nullptr && !t->empty()) return *t;
  if (name != nullptr && name->is_boolean() && name->get<bool>()) return "true";
  if (const auto n = conv::number(name); n && *n != 0) return conv::number_text(*n);
  return "\u2014";
}

// Expects a non-null array, which the caller has checked. The first match wins, so a later bucket
// with the same window is ignored.
const json::Json* first_bucket(const json::Json* buckets, std::string_view window) {
  for (const json::Json& b : *buckets) {
    if (const std::string* w = conv::text(conv::member(&b, "window")); w && *w == window) {
      return &b;
    }
  }
  return nullptr;
}

// A bucket marked "weekly" wins wherever it stands; failing that, the first object without a
// "window" key is taken. A key that is present with a null value still rules the bucket out.
const json::Json* weekly_bucket(const json::Json* buckets) {
  if (const json::Json* b = first_bucket(buckets, "weekly")) return b;
  for (const json::Json& b : *buckets) {
    if (b.is_object() && !b.contains("window")) return &b;
  }
  return nullptr;
}

struct BucketShape {
  std::string_view name;
  WindowKind kind;
  double mins;
};

void add_bucket(Reading& r, double now_ms, const json::Json* bucket, const std::string& label,
                BucketShape shape) {
  if (bucket == nullptr) return;
  const std::string* reset_text = conv::text(conv::member(bucket, "resetTime"));
  const std::optional<double> resets_at =
      reset_text != nullptr ? parse_any_date(*reset_text) : std::nullopt;
  // An exhausted bucket leaves out its fraction and keeps only the reset time.
  double fraction = 0;
  const json::Json* f = conv::member(bucket, "remainingFraction");
  // A fraction of 0.25 gives 25 percent left. A fraction of another type drops the bucket, and an
  // absent or null one counts as 0 only if the reset time could be parsed.
  if (f != nullptr && !f->is_null()) {
    if (!f->is_number()) return;
    fraction = f->get<double>();
  } else if (!resets_at) {
    return;
  }
  std::string id = "a:";
  if (const std::string* b = conv::text(conv::member(bucket, "bucketId")); b && !b->empty()) {
    id += *b;
  } else {
    // Without a bucketId the id is built from label and shape: label "Pro" gives "a:Pro:5h" and
    // "a:Pro:w", so the two windows of a group stay apart.
    id += label + ":" + std::string(shape.name);
  }
  const json::Json label_text(label);
  push_window_unless_reset(r.windows, now_ms,
                           {.resets_at = resets_at,
                            .mins = shape.mins,
                            .id = std::move(id),
                            .group_id = "a:" + label,
                            .group = clean_json_label(&label_text),
                            .left_pct = left_percent(fraction * 100),
                            .kind = shape.kind});
}

}  // namespace

Reading antigravity_reading(const json::Json& value, double now_ms) {
  Reading r;
  const json::Json* groups = conv::member(conv::object_member(&value, "quotaSummary"), "groups");
  if (groups != nullptr && groups->is_array()) {
    for (const json::Json& group : *groups) {
      if (!group.is_object()) continue;
      const std::string label = group_label(conv::member(&group, "displayName"));
      const json::Json* buckets = conv::member(&group, "buckets");
      if (buckets == nullptr || !buckets->is_array()) continue;
      add_bucket(r, now_ms, first_bucket(buckets, "5h"), label, {"5h", WindowKind::s, 300});
      add_bucket(r, now_ms, weekly_bucket(buckets), label, {"w", WindowKind::w, 10080});
    }
  }
  const json::Json* status = conv::object_member(&value, "userStatus");
  r.plan = clean_json_label(conv::member(conv::object_member(status, "userTier"), "name"));
  // The tier name comes first; the plan name is a fallback for when it yields no label.
  if (!r.plan) {
    const json::Json* plan_info =
        conv::object_member(conv::object_member(status, "planStatus"), "planInfo");
    r.plan = clean_json_label(conv::member(plan_info, "planName"));
  }
  return r;
}

}  // namespace aviary::engine
