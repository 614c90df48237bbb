/*
 * Turns a platform event into the name and JSON payload that the page receives. to_page_event
 * visits the variant with Translate, whose overload for the held type builds the pair. No state is
 * kept between calls.
 */
#include "window/window_events.hpp"

#include <cmath>

namespace quarnel::window {

namespace {

using nlohmann::json;

json size_json(PhysicalSize s) { return {{"width", s.width}, {"height", s.height}}; }
// Drag positions are whole logical pixels.
json point_json(LogicalPosition p) { return {{"x", std::lround(p.x)}, {"y", std::lround(p.y)}}; }

// std::visit needs an overload for each alternative of WindowEvent, so a type added to the variant
// without one here fails to compile.
struct Translate {
  PageEvent operator()(const platform::Resized& e) const { return {"bridge://resize", size_json(e.size)}; }
  PageEvent operator()(const platform::Moved& e) const {
    return {"bridge://move", {{"x", e.position.x}, {"y", e.position.y}}};
  }
  PageEvent operator()(const platform::CloseRequested&) const {
    return {"bridge://close-requested", nullptr};
  }
  PageEvent operator()(const platform::Destroyed&) const { return {"bridge://destroyed", nullptr}; }
  PageEvent operator()(const platform::Focused& e) const {
    // The flag travels in the event name, so the payload stays null.
    return {e.focused ? "bridge://focus" : "bridge://blur", nullptr};
  }
  PageEvent operator()(const platform::ScaleFactorChanged& e) const {
    return {"bridge://scale-change", {{"scaleFactor", e.scale_factor}, {"size", size_json(e.size)}}};
  }
  PageEvent operator()(const platform::ThemeChanged& e) const {
    return {"bridge://theme-changed", e.theme == context::Theme::Dark ? "dark" : "light"};
  }
  PageEvent operator()(const platform::DragEnter& e) const {
    // std::lround takes halves away from zero: a position of (10.5, -0.5) reaches the page as x
    // 11, y -1.
    return {"bridge://drag-enter", {{"paths", e.paths}, {"position", point_json(e.position)}}};
  }
  PageEvent operator()(const platform::DragOver& e) const {
    return {"bridge://drag-over", {{"position", point_json(e.position)}}};
  }
  PageEvent operator()(const platform::DragDrop& e) const {
    return {"bridge://drag-drop", {{"paths", e.paths}, {"position", point_json(e.position)}}};
  }
  PageEvent operator()(const platform::DragLeave&) const { return {"bridge://drag-leave", nullptr}; }
};

}  // namespace

PageEvent to_page_event(const platform::WindowEvent& event) { return std::visit(Translate{}, event); }

}  // namespace quarnel::window
