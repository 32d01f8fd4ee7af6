#include "admin/event.h"

namespace norvane {

void addEvent(JsonWriter& json, const Event& event) {
    json.open('{').add("time", event.time).add("event", event.kind->word);
    if (event.id)
        json.add("id", *event.id);
    if (!event.client.address.empty())
        json.add("address", event.client.address);
    if (event.client.port != 0)
        json.add("port", event.client.port);
    if (!event.client.name.empty())
        json.add("name", event.client.name);
    if (event.held)
        json.add("held_seconds", *event.held);
    if (!event.text.empty())
        json.add(event.kind->textName, event.text);
    json.close('}');
}

} // namespace norvane
