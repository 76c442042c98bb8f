/*
 * Holds the theme and icon catalogue as JSON text inside the program and hands it out as a parsed
 * document. catalog() parses the text on each call, then copies the theme and icon of every
 * seasonal pack to the end of the general lists, marked with the pack's name. A page can therefore
 * read one list of themes and one of icons and still tell the seasonal entries apart. Nothing is
 * kept between calls. Adding a theme, an icon or a pack means editing only the text, as the code
 * names no entry and works from the lists it finds.
 */
#include "core/rules/theme.h"

#include <nlohmann/json.hpp>

namespace theme {

namespace {

// The catalogue as shipped. Every "light" and "dark" variant names all the
// tokens; "high_light" and "high_dark" override some of them for the
// increased-contrast setting. A theme without a light variant says so with
// "dark_only".
constexpr const char* kThemes = R"cvthemes(
{
  "tokens": ["air", "shade", "card", "ink", "muted", "line", "field_line", "current", "on_current", "alarm", "joy", "culm", "node", "earth", "done", "open"],
  "themes": [
    {
      "id": "bamboo",
      "name": "Bamboo",
      "about": "The grove as it has always looked. Light or dark, as your system is set.",
      "light": {"air": "#fafcf7", "shade": "#e9f1e4", "card": "#ffffff", "ink": "#15241a", "muted": "#4b6350", "line": "#c5d8bf", "field_line": "#72877a", "current": "#25733a", "on_current": "#ffffff", "alarm": "#a32a1c", "joy": "#b8431a", "culm": "#7fb564", "node": "#55893f", "earth": "#8a6b4c", "done": "#2a8f45", "open": "#8a5fb0"},
      "dark": {"air": "#131d18", "shade": "#0e1612", "card": "#1a2720", "ink": "#e6f1e4", "muted": "#9db8a0", "line": "#2a4131", "field_line": "#5b7763", "current": "#7ccb7d", "on_current": "#08210f", "alarm": "#ff9d8c", "joy": "#ff9d6e", "culm": "#58934a", "node": "#37692e", "earth": "#6b523a", "done": "#45a657", "open": "#a37bc4"},
      "high_light": {"ink": "#0a140d", "muted": "#33473a", "current": "#174f27", "alarm": "#7e1a0f", "joy": "#7f2c0e"},
      "high_dark": {"ink": "#f5faf3", "muted": "#c2d8c4", "current": "#a5e3a3", "alarm": "#ffc0b5", "joy": "#ffc0a0"}
    },
    {
      "id": "night",
      "name": "Night Grove",
      "about": "Bamboo under a night sky. Always dark.",
      "dark": {"air": "#101b2b", "shade": "#0a1320", "card": "#17263a", "ink": "#e8eef7", "muted": "#a3b4c9", "line": "#27384f", "field_line": "#5f7491", "current": "#8fd9a8", "on_current": "#08201a", "alarm": "#ff9d8c", "joy": "#ffb27a", "culm": "#4d8f6a", "node": "#2f6b4d", "earth": "#5b4a3a", "done": "#5bc27f", "open": "#b49ae6"},
      "high_dark": {},
      "dark_only": true
    },
    {
      "id": "paper",
      "name": "Paper",
      "about": "Warm paper and ink, quiet like a notebook. Light or dark.",
      "light": {"air": "#fbf8f1", "shade": "#efe9db", "card": "#fffdf8", "ink": "#2a2620", "muted": "#5e564a", "line": "#d9cfba", "field_line": "#8a7e69", "current": "#1f6b4a", "on_current": "#fffdf8", "alarm": "#a3301f", "joy": "#a8481a", "culm": "#9bb27a", "node": "#6f8a52", "earth": "#9a7b55", "done": "#2f7d4a", "open": "#7a5a9e"},
      "dark": {"air": "#1c1a16", "shade": "#141310", "card": "#25221d", "ink": "#efe8d8", "muted": "#b5ab98", "line": "#38332a", "field_line": "#7a705e", "current": "#8fcf9a", "on_current": "#12200f", "alarm": "#ff9d8c", "joy": "#ffa878", "culm": "#70885a", "node": "#4c6338", "earth": "#6f5a3e", "done": "#5db070", "open": "#b79ad8"},
      "high_light": {"muted": "#50493f", "current": "#175038", "alarm": "#822619", "joy": "#763212"},
      "high_dark": {"muted": "#b9af9d"}
    }
  ],
  "icons": [
    {
      "id": "bamboo",
      "name": "Bamboo",
      "about": "The panda in the grove.",
      "sky": ["#d5edbf", "#63a857"],
      "near": "#4e8f43",
      "far": "#83bc68",
      "ears": "#1c211d",
      "face": "#ffffff",
      "ink": "#1c211d",
      "smile": "#2a8f45",
      "motif": "none"
    },
    {
      "id": "night",
      "name": "Night",
      "about": "The panda under the moon and stars.",
      "sky": ["#26406a", "#0f1d36"],
      "near": "#2f6f55",
      "far": "#245a46",
      "ears": "#10192a",
      "face": "#f2f5ef",
      "ink": "#10192a",
      "smile": "#3aa66a",
      "motif": "stars"
    },
    {
      "id": "paper",
      "name": "Paper",
      "about": "The panda in ink on cream paper.",
      "sky": ["#fbf6ea", "#e6dcc3"],
      "near": "#8aa06a",
      "far": "#b3c293",
      "ears": "#2a2620",
      "face": "#fffdf8",
      "ink": "#2a2620",
      "smile": "#1f6b4a",
      "motif": "none"
    },
    {
      "id": "dawn",
      "name": "Dawn",
      "about": "The panda at first light.",
      "sky": ["#ffd9b0", "#f09a7a"],
      "near": "#5f9a50",
      "far": "#86b56c",
      "ears": "#1c211d",
      "face": "#ffffff",
      "ink": "#1c211d",
      "smile": "#2a8f45",
      "motif": "sun"
    }
  ],
  "packs": [
    {
      "name": "Winter",
      "theme": {
        "id": "winter",
        "name": "Winter",
        "about": "Snow on the grove. Cool blues and frost. Light or dark.",
        "light": {"air": "#f6fafd", "shade": "#e3edf5", "card": "#ffffff", "ink": "#14212e", "muted": "#465a6e", "line": "#c3d4e2", "field_line": "#6f869b", "current": "#21607f", "on_current": "#ffffff", "alarm": "#a32a3a", "joy": "#9c4a1c", "culm": "#9ec3d6", "node": "#6d9bb5", "earth": "#8a7c70", "done": "#2a8a6a", "open": "#7d62b0"},
        "dark": {"air": "#121c27", "shade": "#0c141d", "card": "#1a2634", "ink": "#e8f1f8", "muted": "#a2b7c9", "line": "#29394a", "field_line": "#5d7790", "current": "#8cc8ee", "on_current": "#07202f", "alarm": "#ff9eaa", "joy": "#ffb37f", "culm": "#4f86a3", "node": "#34627e", "earth": "#60564d", "done": "#5cc0a0", "open": "#b59ee6"},
        "high_light": {"muted": "#3c4d5e", "current": "#1a4d66", "alarm": "#8b2431", "joy": "#753815"},
        "high_dark": {}
      },
      "icon": {
        "id": "winter",
        "name": "Winter",
        "about": "The panda in the snow.",
        "sky": ["#e6f1fa", "#a9c9e2"],
        "near": "#6fa0b8",
        "far": "#9cc2d6",
        "ears": "#1c211d",
        "face": "#ffffff",
        "ink": "#1c211d",
        "smile": "#21607f",
        "motif": "snow"
      }
    }
  ]
}
)cvthemes";

}  // namespace

// Relies on the shape of the text: "themes", "icons" and "packs" are arrays, and every pack has a
// "name", a "theme" and an "icon". With the present text the result lists the themes bamboo,
// night, paper and winter, and the icons bamboo, night, paper, dawn and winter.
nlohmann::json catalog() {
  // The document is fixed at build time, so a parse failure is a build
  // defect (the catalogue test catches it), not something to report.
  nlohmann::json doc = nlohmann::json::parse(kThemes, nullptr, false);
  // With exceptions switched off in the call above, malformed text yields a discarded value
  // instead of a throw. The caller then gets an empty object, in which even "themes" is absent.
  if (doc.is_discarded()) return nlohmann::json::object();
  // The loop walks "packs" while it appends to "themes" and "icons"; these are separate arrays, so
  // growing them does not disturb the iteration.
  for (const auto& pack : doc["packs"]) {
    // A copy, because "season" is added next and the entry under "packs" must stay as written. As
    // pack is const, looking up a key it lacks would be undefined rather than add one, so a pack
    // cannot leave out its theme or icon.
    nlohmann::json theme = pack["theme"];
    // The display name serves as the mark, so the Winter pack's theme carries "season": "Winter".
    theme["season"] = pack["name"];
    // Appending keeps the built-in themes first and the packs in their own order. The local copy
    // is not used again, so it can be moved from.
    doc["themes"].push_back(std::move(theme));
    // The icon gets the same treatment, so a pack's theme and icon share one "season" value and
    // can be matched by it.
    nlohmann::json icon = pack["icon"];
    icon["season"] = pack["name"];
    doc["icons"].push_back(std::move(icon));
  }
  // "packs" is still in the document, so each seasonal entry appears twice: unmarked under its
  // pack, and with "season" in the general list.
  return doc;
}

}  // namespace theme
