/*
 * Backs the public tray and menu-entry handles with a shared Model. Most entry setters first
 * prepare repaired or encoded values, then hand Model::Update a callback that writes them and
 * returns false when nothing differs. Adds pass the parent's node to Model::Add, or null for the
 * top level, and wrap the new node in a handle that shares the model. UpdateHold pairs Model::Hold
 * with Unhold over its lifetime.
 */
#include "lib/systray/tray.h"

#include "lib/systray/click_state.h"
#include "lib/systray/entry_icon.h"
#include "lib/systray/loop.h"
#include "lib/systray/model.h"
#include "lib/systray/pixmap.h"
#include "lib/systray/text.h"

namespace quorvel::systray {

using detail::Kind;
using detail::Node;

// MenuItem

MenuItem::MenuItem(Key, std::shared_ptr<detail::Model> model, std::shared_ptr<Node> node)
    : model_(std::move(model)), node_(std::move(node)) {}

MenuItem::~MenuItem() = default;

std::shared_ptr<MenuItem> MenuItem::AddSubMenuItem(std::string_view title, std::string_view tooltip) {
  return std::make_shared<MenuItem>(Key{}, model_, model_->Add(node_.get(), Kind::kItem, title, tooltip, false));
}

std::shared_ptr<MenuItem> MenuItem::AddSubMenuItemCheckbox(std::string_view title, std::string_view tooltip,
                                                           bool checked) {
  return std::make_shared<MenuItem>(Key{}, model_, model_->Add(node_.get(), Kind::kCheckbox, title, tooltip, checked));
}

std::shared_ptr<MenuItem> MenuItem::AddSeparator() {
  return std::make_shared<MenuItem>(Key{}, model_, model_->Add(node_.get(), Kind::kSeparator, {}, {}, false));
}

void MenuItem::Remove() {
  // CloseClicks runs only for the nodes this call actually removed.
  auto removed = model_->Remove(*node_);
  if (!removed.empty()) detail::CloseClicks(removed);
}

void MenuItem::MoveToEnd() { model_->MoveToEnd(*node_); }

void MenuItem::SetTitle(std::string_view title) {
  // Repaired and escaped before Update, so the callback only compares and moves.
  std::string label = detail::MenuLabel(title);
  model_->Update(*node_, [&](Node& node) {
    // Compares the raw title, so retitling to text that repairs to the same label still publishes;
    // "a_b" is kept as the title and sent as the label "a__b".
    if (node.title == title) return false;
    node.title = std::string(title);
    node.label = std::move(label);
    return true;
  });
}

void MenuItem::SetTooltip(std::string_view tooltip) {
  std::string repaired = detail::RepairUtf8(tooltip);
  model_->Update(*node_, [&](Node& node) {
    // Unlike SetTitle, compares the repaired text.
    if (node.tooltip == repaired) return false;
    node.tooltip = std::move(repaired);
    return true;
  });
}

void MenuItem::SetIcon(std::span<const std::uint8_t> png) { SetIconData(detail::EntryIcon(png)); }

void MenuItem::SetIcon(std::shared_ptr<const std::vector<std::uint8_t>> png) {
  SetIconData(detail::EntryIcon(std::move(png)));
}

void MenuItem::SetIconData(std::shared_ptr<const std::vector<std::uint8_t>> png) {
  model_->Update(*node_, [&](Node& node) {
    // Compares pointers, not bytes: the same shared buffer is no change, while equal bytes in a
    // new buffer count as one.
    if (node.icon == png) return false;
    node.icon = std::move(png);
    return true;
  });
}

namespace {

// A pointer-to-member lets the six flag setters share one compare-and-set; an equal value returns
// false, so a second Hide publishes nothing.
void SetFlag(detail::Model& model, Node& node, bool Node::*flag, bool value) {
  model.Update(node, [&](Node& n) {
    if (n.*flag == value) return false;
    n.*flag = value;
    return true;
  });
}

}  // namespace

void MenuItem::Show() { SetFlag(*model_, *node_, &Node::visible, true); }
void MenuItem::Hide() { SetFlag(*model_, *node_, &Node::visible, false); }
void MenuItem::Enable() { SetFlag(*model_, *node_, &Node::enabled, true); }
void MenuItem::Disable() { SetFlag(*model_, *node_, &Node::enabled, false); }
void MenuItem::Check() { SetFlag(*model_, *node_, &Node::checked, true); }
void MenuItem::Uncheck() { SetFlag(*model_, *node_, &Node::checked, false); }
void MenuItem::SetChildrenOnDemand() { model_->SetChildrenOnDemand(*node_); }

bool MenuItem::Checked() const { return model_->Read(*node_, &Node::checked); }
bool MenuItem::Disabled() const { return !model_->Read(*node_, &Node::enabled); }
bool MenuItem::Hidden() const { return !model_->Read(*node_, &Node::visible); }
bool MenuItem::Removed() const { return model_->Read(*node_, &Node::removed); }
std::string MenuItem::Title() const { return model_->Read(*node_, &Node::title); }

// A removed entry reports 0 rather than its last id.
std::int32_t MenuItem::Id() const { return model_->Read(*node_, &Node::removed) ? 0 : model_->Read(*node_, &Node::id); }

bool MenuItem::Click(std::stop_token stop) { return detail::SendProgramClick(*node_, std::move(stop)); }

// UpdateHold

UpdateHold::UpdateHold(std::shared_ptr<detail::Model> model) : model_(std::move(model)) {
  // A hold without a model holds nothing.
  if (model_) model_->Hold();
}

// Leaves the source without a model, so only one of the two unholds.
UpdateHold::UpdateHold(UpdateHold&& other) noexcept : model_(std::move(other.model_)) {}

UpdateHold& UpdateHold::operator=(UpdateHold&& other) noexcept {
  if (this != &other) {
    // Ends this object's own hold before taking the other's, keeping Hold and Unhold paired; the
    // self check keeps a self-move from dropping the hold.
    Release();
    model_ = std::move(other.model_);
  }
  return *this;
}

UpdateHold::~UpdateHold() { Release(); }

void UpdateHold::Release() {
  if (model_) model_->Unhold();
  // Reset after Unhold, so a later Release or the destructor does not unhold again.
  model_.reset();
}

// Tray

Tray::Tray(Options options) : options_(std::move(options)) {
  auto waker = std::make_shared<detail::Waker>();
  // The model and the loop share one waker; the title goes into the model before the loop is
  // created.
  model_ = std::make_shared<detail::Model>(waker);
  model_->SetTrayTitle(options_.title);
  loop_ = std::make_unique<detail::Loop>(options_, model_, std::move(waker));
}

Tray::~Tray() = default;

void Tray::Run(std::function<void()> onReady, std::function<void()> onExit) {
  loop_->Run(std::move(onReady), std::move(onExit));
}

void Tray::Quit() { loop_->Quit(); }

Status Tray::SetIcon(std::span<const std::uint8_t> png) {
  auto image = detail::DecodePng(png);
  // An image that fails to decode returns the error and leaves the current icon in place.
  if (!image) return Fail("failed to set tray icon", image.error());
  model_->SetTrayPixmaps(std::make_shared<const std::vector<detail::Pixmap>>(detail::MakePixmaps(*image)));
  return {};
}

void Tray::SetIconDescription(std::string_view description) { model_->SetTrayIconDescription(description); }

void Tray::SetTitle(std::string_view title) { model_->SetTrayTitle(title); }

// With no title of its own, the tooltip's title follows the item's title.
void Tray::SetTooltip(std::string_view tooltip) { model_->SetTrayTooltip(std::nullopt, tooltip); }

void Tray::SetTooltip(std::string_view title, std::string_view text) { model_->SetTrayTooltip(title, text); }

std::shared_ptr<MenuItem> Tray::AddMenuItem(std::string_view title, std::string_view tooltip) {
  // A null parent makes this a top-level entry.
  return std::make_shared<MenuItem>(MenuItem::Key{}, model_, model_->Add(nullptr, Kind::kItem, title, tooltip, false));
}

std::shared_ptr<MenuItem> Tray::AddMenuItemCheckbox(std::string_view title, std::string_view tooltip, bool checked) {
  return std::make_shared<MenuItem>(MenuItem::Key{}, model_,
                                    model_->Add(nullptr, Kind::kCheckbox, title, tooltip, checked));
}

std::shared_ptr<MenuItem> Tray::AddSeparator() {
  return std::make_shared<MenuItem>(MenuItem::Key{}, model_, model_->Add(nullptr, Kind::kSeparator, {}, {}, false));
}

// Dropping the returned hold ends it at once, so nothing stays held.
UpdateHold Tray::HoldUpdates() { return UpdateHold(model_); }

std::string Tray::BusName() const { return loop_->BusName(); }

bool Tray::Registered() const { return loop_->Registered(); }

}  // namespace quorvel::systray
