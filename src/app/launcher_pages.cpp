// The launcher's pages, drawn with Dear ImGui each frame from the launcher's state.
#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "app/app.h"
#include "app/control_places.h"
#include "app/launcher.h"
#include "app/log.h"
#include "base/text.h"
#include "orvane_version.h"
#include "platform/platform.h"

namespace orvane::app {
namespace {

// AllowWhenDisabled lets a disabled button still show its tip. The build button relies on this to
// say that something is missing.
void tooltip(const char* text) {
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text);
}

// The noted place and the tooltip both belong to the button, the last item drawn. The label also
// serves as the name noted.
bool button(const char* label, const char* tip, bool enabled = true) {
    ImGui::BeginDisabled(!enabled);
    bool pressed = ImGui::Button(label);
    ImGui::EndDisabled();
    note_control(label);
    tooltip(tip);
    return pressed;
}

void wrapped(const std::string& text) {
    ImGui::TextWrapped("%s", text.c_str());
}

// The page's name, shown on its tab, and its tooltip.
struct Tab {
    const char* name;
    const char* tip;
};
// These are in the order of the pages array in draw_tabs, which pairs with them by index. The Play
// tab leads to the first page.
constexpr Tab kTabs[] = {
    {"Play", "Back to the first page, to play."},
    {"Build", "Build the game from your ROM, so that its code runs natively."},
    {"Settings", "How the game is shown and played, and how it is built."},
    {"Updates", "Whether a newer version of Orvane is out."},
    {"Log", "Where this run's log is, for when something goes wrong."},
    {"Debug", "The frame log: what each frame of the game costs."},
};

// Only ASCII letters change. It is used to compare bindings without regard to case.
std::string lower_case(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Text fields keep what is being typed until it is done.
struct TextField {
    // There is room for 511 characters and the terminator, so a longer value shows cut short.
    std::array<char, 512> text{};
    // This is true while the field has focus, so the setting's stored value does not overwrite
    // what is being typed.
    bool editing = false;
};
// There is one field per setting key, kept for the life of the program, so typing survives from
// frame to frame.
std::map<std::string, TextField>& text_fields() {
    static std::map<std::string, TextField> fields;
    return fields;
}

}  // namespace

// The look's pictures: the background of the first page and the setup, of the settings, and of
// the other pages; the frame around the first page's save; the title plate's pieces.
enum LookPictureIndex : std::size_t {
    // The values follow the order of look_pictures, which LookTextures::get indexes by.
    kBackground = 0,
    kFrame = 1,
    kPlateLeft = 2,
    kPlateMiddle = 3,
    kPlateRight = 4,
    kStoryBackground = 5,
    kMenuBackground = 6,
};

int Launcher::draw_look() {
    // plate_ is cleared each frame, so the title falls back to plain text whenever no plate is
    // drawn.
    plate_.reset();
    // Without a look nothing is pushed, so draw pops zero colours.
    if (!look_ || !look_textures_) return 0;
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImDrawList* back = ImGui::GetBackgroundDrawList();
    // The background fills the window's height at its own shape, centred; at the window's
    // first size (1024 x 768) it is drawn pixel for pixel.
    const float k = std::min(viewport->Size.x / 1024.0f, viewport->Size.y / 768.0f);
    // k is the smaller of the two ratios, so the picture fits both ways. A 1280 x 720 window gives
    // k = 0.9375: the picture is 960 x 720, starting 160 pixels from the left edge.
    look_scale_ = k;
    const ImVec2 size(1024.0f * k, 768.0f * k);
    const ImVec2 at(viewport->Pos.x + (viewport->Size.x - size.x) / 2,
                    viewport->Pos.y + (viewport->Size.y - size.y) / 2);
    // The first page and the setup show the main background, the settings page shows the menu
    // background, and every other page shows the story background.
    const std::size_t background = page_ == Page::kFirst || page_ == Page::kSetup ? kBackground
                                   : page_ == Page::kSettings                     ? kMenuBackground
                                                              : kStoryBackground;
    if (SDL_Texture* texture = look_textures_->get(*look_, background))
        back->AddImage(texture, at, ImVec2(at.x + size.x, at.y + size.y));
    // The title plate along the top of the first page and the setup, under their heading: its
    // caps, and its middle stretched between them.
    if (page_ == Page::kFirst || page_ == Page::kSetup) {
        SDL_Texture* left = look_textures_->get(*look_, kPlateLeft);
        SDL_Texture* middle = look_textures_->get(*look_, kPlateMiddle);
        SDL_Texture* right = look_textures_->get(*look_, kPlateRight);
        // Unless all three pieces have textures, no plate is drawn and plate_ stays empty.
        if (left && middle && right) {
            // In window pixels at k = 1 and 1024 wide, the plate runs from 192 to 832. Its caps
            // are 160 wide, and its middle is stretched over the 320 pixels between them.
            const float cap = 160.0f * k, high = 80.0f * k, y = at.y + 8.0f * k;
            const float x0 = at.x + 192.0f * k, x1 = at.x + size.x - 192.0f * k;
            back->AddImage(left, ImVec2(x0, y), ImVec2(x0 + cap, y + high));
            back->AddImage(middle, ImVec2(x0 + cap, y), ImVec2(x1 - cap, y + high));
            back->AddImage(right, ImVec2(x1 - cap, y), ImVec2(x1, y + high));
            plate_ = std::pair{ImVec2(x0, y), ImVec2(x1, y + high)};
        }
    }
    // The dressed theme: the pages float over the pictures.
    ImGui::SetNextWindowBgAlpha(0.0f);
    // The zero background alpha set above applies to the next window begun, which is the launcher
    // window in draw, so draw_look must run first. These colours stay pushed until draw pops them.
    const std::pair<ImGuiCol, ImVec4> colours[] = {
        {ImGuiCol_Text, ImVec4(1.0f, 0.97f, 0.88f, 1.0f)},
        {ImGuiCol_TextDisabled, ImVec4(0.80f, 0.86f, 0.95f, 1.0f)},
        {ImGuiCol_ChildBg, ImVec4(0.02f, 0.05f, 0.16f, 0.55f)},
        {ImGuiCol_PopupBg, ImVec4(0.04f, 0.08f, 0.22f, 0.96f)},
        {ImGuiCol_Border, ImVec4(0.85f, 0.62f, 0.18f, 0.60f)},
        {ImGuiCol_Separator, ImVec4(0.85f, 0.62f, 0.18f, 0.60f)},
        {ImGuiCol_Button, ImVec4(0.85f, 0.62f, 0.18f, 0.85f)},
        {ImGuiCol_ButtonHovered, ImVec4(0.95f, 0.74f, 0.26f, 0.95f)},
        {ImGuiCol_ButtonActive, ImVec4(0.75f, 0.50f, 0.10f, 1.0f)},
        {ImGuiCol_FrameBg, ImVec4(0.05f, 0.10f, 0.30f, 0.80f)},
        {ImGuiCol_FrameBgHovered, ImVec4(0.10f, 0.18f, 0.42f, 0.85f)},
        {ImGuiCol_CheckMark, ImVec4(1.0f, 0.80f, 0.30f, 1.0f)},
        {ImGuiCol_SliderGrab, ImVec4(0.85f, 0.62f, 0.18f, 1.0f)},
        {ImGuiCol_Header, ImVec4(0.10f, 0.20f, 0.45f, 0.85f)},
        {ImGuiCol_HeaderHovered, ImVec4(0.85f, 0.62f, 0.18f, 0.80f)},
        {ImGuiCol_PlotHistogram, ImVec4(0.90f, 0.70f, 0.00f, 1.0f)},
        {ImGuiCol_Tab, ImVec4(0.10f, 0.20f, 0.45f, 0.85f)},
        {ImGuiCol_TabActive, ImVec4(0.85f, 0.62f, 0.18f, 0.95f)},
    };
    for (const auto& [which, colour] : colours) ImGui::PushStyleColor(which, colour);
    // draw pops exactly this many colours after the window ends.
    return static_cast<int>(std::size(colours));
}

void Launcher::heading(const std::string& text) {
    // Faces exist only while the atlas holds the game's font; otherwise the current font is kept.
    if (fonts_.faces()) ImGui::PushFont(fonts_.faces()->heading.outlined);
    ImGui::TextUnformatted(text.c_str());
    if (fonts_.faces()) ImGui::PopFont();
}

void Launcher::draw() {
    // This runs first, so the background alpha and colours reach the window begun below.
    const int look_colours = draw_look();
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(viewport->WorkSize);
    ImGui::Begin("Orvane launcher", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus);
    // The first page and the setup have no tabs; from the first page, the others are reached
    // through its Options button.
    if (page_ != Page::kFirst && page_ != Page::kSetup) draw_tabs();
    // The page leaves one frame row at the bottom for the status line.
    ImGui::BeginChild("page", ImVec2(0, -ImGui::GetFrameHeightWithSpacing()), false);
    switch (page_) {
        case Page::kFirst:
            draw_first_page();
            break;
        case Page::kSetup:
            draw_setup_page();
            break;
        case Page::kBuild:
            draw_rom_row();
            draw_build_section();
            break;
        case Page::kSettings:
            settings_pages_.draw();
            break;
        case Page::kUpdates:
            draw_updates_page();
            break;
        case Page::kLog:
            draw_log_page();
            break;
        case Page::kDebug:
            draw_debug_page();
            break;
    }
    ImGui::EndChild();
    draw_status_line();

    // The dialog is polled every frame whatever the page, since it must be polled until it
    // answers.
    if (auto chosen = file_dialog_.poll_and_draw(scale_)) {
        if (chosen->error) log_warning("launcher", "the file dialog: " + *chosen->error);
        if (chosen->path) {
            // The chosen path also fills the typed field, cut at 4095 characters.
            std::snprintf(typed_rom_, sizeof typed_rom_, "%s", chosen->path->c_str());
            use_rom(*chosen->path);
            check_library();
        }
    }
    ImGui::End();
    // After End, the look's colours are popped; there are none when there is no look.
    ImGui::PopStyleColor(look_colours);
}

void Launcher::draw_tabs() {
    // This array matches kTabs by index.
    const Page pages[] = {Page::kFirst,   Page::kBuild, Page::kSettings,
                          Page::kUpdates, Page::kLog,   Page::kDebug};
    for (std::size_t i = 0; i < std::size(kTabs); ++i) {
        if (i > 0) ImGui::SameLine();
        bool current = pages[i] == page_;
        // The current page's tab is drawn in the pressed colour.
        if (current)
            ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
        if (ImGui::Button(kTabs[i].name, ImVec2(76 * scale_, 0))) page_ = pages[i];
        if (current) ImGui::PopStyleColor();
        note_control(std::string(kTabs[i].name) + " tab");
        tooltip(kTabs[i].tip);
    }
    ImGui::Separator();
}

void Launcher::draw_title() {
    const std::string title = std::string("Orvane ") + ORVANE_VERSION;
    // The title is plain text at the cursor when no plate was drawn this frame or the game's font
    // is not loaded.
    if (!plate_ || !fonts_.faces()) {
        ImGui::TextUnformatted(title.c_str());
        return;
    }
    // The heading sits in the middle of the title plate; the page goes on below the plate.
    const ImVec2 start = ImGui::GetCursorScreenPos();
    ImGui::PushFont(fonts_.faces()->heading.outlined);
    // The title is centred on the plate. With the plate from 192 to 832 and text 200 wide, x =
    // floor((192 + 832 - 200) / 2) = 412.
    const ImVec2 text = ImGui::CalcTextSize(title.c_str());
    // On whole pixels, so that each font pixel is a whole block of the window's.
    ImGui::SetCursorScreenPos(
        ImVec2(std::floor((plate_->first.x + plate_->second.x - text.x) / 2),
               std::floor((plate_->first.y + plate_->second.y - text.y) / 2)));
    ImGui::TextUnformatted(title.c_str());
    note_control("the title");
    ImGui::PopFont();
    // The page goes on 8 scaled pixels under the plate, at the x where the title started; the
    // caller moves the cursor there.
    below_title_ = ImVec2(start.x, plate_->second.y + 8.0f * look_scale_);
}

void Launcher::draw_save_summary() {
    std::vector<std::string> lines;
    // An unset ROM and one that failed its check both count as no ROM chosen.
    if (!rom_ || !*rom_)
        lines = {"No ROM chosen"};
    else if (!save_)
        lines = {"No saved game yet"};
    else
        lines = {save_->name, "Level " + std::to_string(save_->level),
                 save_->time_text() + " played", std::to_string(save_->coins) + " coins"};

    // Without the frame's texture or the game's font, the lines go out as plain text.
    SDL_Texture* frame = look_ && look_textures_ ? look_textures_->get(*look_, kFrame) : nullptr;
    if (!frame || !fonts_.faces()) {
        for (const std::string& line : lines) ImGui::TextUnformatted(line.c_str());
        return;
    }
    // In the frame: the save in two columns, name and level, then time and coins, in dark ink
    // on the frame's light inside.
    const float k = look_scale_;
    // This is the frame picture enlarged four times at k = 1, centred across the window at the
    // cursor's height.
    const ImVec2 size(928.0f * k, 128.0f * k);
    const ImVec2 at(
        ImGui::GetMainViewport()->Pos.x + (ImGui::GetMainViewport()->Size.x - size.x) / 2,
        ImGui::GetCursorScreenPos().y);
    ImGui::GetWindowDrawList()->AddImage(frame, at, ImVec2(at.x + size.x, at.y + size.y));
    const float line = ImGui::GetTextLineHeightWithSpacing();
    // Four lines make two rows; a single line makes one row.
    const int rows = lines.size() > 1 ? 2 : 1;
    // This centres the rows within the frame's height.
    const float top = at.y + (size.y - rows * line) / 2;
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.06f, 0.10f, 0.28f, 1.0f));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const float width = ImGui::CalcTextSize(lines[i].c_str()).x;
        // A single line is centred. Otherwise even lines sit 64 scaled pixels in from the left and
        // odd lines end the same distance from the right. So the name and level share the first
        // row, and the time and coins share the second.
        const float x = lines.size() == 1 ? at.x + (size.x - width) / 2
                        : i % 2 == 0      ? at.x + 64.0f * k
                                          : at.x + size.x - 64.0f * k - width;
        ImGui::SetCursorScreenPos(ImVec2(x, top + static_cast<float>(i / 2) * line));
        ImGui::TextUnformatted(lines[i].c_str());
    }
    ImGui::PopStyleColor();
    // The cursor was left inside the frame. This moves it to the window's left padding, 8 scaled
    // pixels below the frame, for what follows.
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetWindowPos().x + ImGui::GetStyle().WindowPadding.x,
                                     at.y + size.y + 8.0f * k));
}

void Launcher::draw_first_page() {
    // Reset so that a position from an earlier frame is not used when the plate is not drawn in
    // this one.
    below_title_.reset();
    draw_title();
    // Puts the Options button on the title's line, against the right edge, 80 scaled pixels wide.
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 80 * scale_);
    if (ImGui::Button("Options", ImVec2(80 * scale_, 0))) page_ = Page::kBuild;
    note_control("Options");
    tooltip("Settings, the build and the log.");
    if (below_title_) ImGui::SetCursorScreenPos(*below_title_);
    ImGui::Separator();
    ImGui::Spacing();

    draw_save_summary();
    ImGui::Spacing();
    ImGui::Spacing();
    // The Play button is half of 200 x 40 at the interface's scale.
    ImVec2 play_size(200 * scale_ / 2, 40 * scale_ / 2);
    ImGui::SetCursorPosX((ImGui::GetContentRegionAvail().x - play_size.x) / 2);
    // Play is disabled while a build runs, as well as when there is no usable ROM.
    ImGui::BeginDisabled(!can_play() || build_.running());
    if (ImGui::Button("Play", play_size)) {
        // Plays the ROM saved in the settings, not the text in the ROM field.
        answer_ = Answer{true, path_from_utf8(app_.settings.value("game.rom"))};
    }
    ImGui::EndDisabled();
    note_control("Play");
    tooltip("Play Vellmoor from your ROM.");
    if (!can_play()) {
        ImGui::Spacing();
        ImGui::TextUnformatted("Choose your ROM first: click the gear, then Build.");
    }
}

void Launcher::draw_setup_page() {
    below_title_.reset();
    draw_title();
    if (below_title_) ImGui::SetCursorScreenPos(*below_title_);
    ImGui::Separator();
    // A library that failed its check is shown with its reason; a missing or ready one gets the
    // first-build text.
    if (built_.state == BuiltGame::State::kNotUsable)
        wrapped("The game built before cannot be used (" + built_.text +
                "): build it again for this version.");
    else
        wrapped("Before you start playing, you need to build the game once.");
    // The notice shows only once the check has answered with a newer release.
    if (update_.state() == UpdateCheck::State::kAnswered &&
        update_.answer().kind == UpdateAnswer::Kind::kNewer) {
        wrapped("Orvane " + update_.answer().tag + " is out: you may want it before you build.");
        ImGui::SameLine();
        if (button("Open its page",
                   "Open the release's page on GitHub, with its notes and its downloads."))
            open_address(update_.answer().page, "update", "cannot open the browser: ");
    }
    const bool go_on = ImGui::Button("Go on to the launcher");
    note_control("Go on to the launcher");
    if (go_on) {
        log_info("launcher", "the setup is done");
        setup_shown_ = false;
        page_ = Page::kFirst;
    }
    ImGui::Separator();
    draw_rom_row();
    draw_build_section();
}

void Launcher::draw_rom_row() {
    heading("Your ROM");
    tooltip("Your own copy of Vellmoor, a .nds file.");
    // The field leaves 170 scaled pixels for the two buttons after it.
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 170 * scale_);
    bool entered =
        ImGui::InputTextWithHint("##rom", "the path of your ROM", typed_rom_, sizeof typed_rom_,
                                 ImGuiInputTextFlags_EnterReturnsTrue);
    note_control("the path of your ROM");
    ImGui::SameLine();
    // Pressing Enter in the field works the same as Use this; the raw typed text is passed on.
    if (button("Use this", "Use the ROM at the path typed beside this.") || entered) {
        use_rom(typed_rom_);
        check_library();
    }
    ImGui::SameLine();
    if (button("Choose...", "Choose your own copy of Vellmoor: a .nds file."))
        file_dialog_.open(path_from_utf8(typed_rom_path(typed_rom_)));
    // Nothing is shown until a ROM has been tried; after that, its region and code, or why it
    // failed.
    if (rom_) {
        if (*rom_)
            ImGui::Text("Vellmoor (%s, %s)", (*rom_)->region.c_str(), (*rom_)->game_code.c_str());
        else
            wrapped(rom_->error());
    }
    ImGui::Separator();
}

void Launcher::draw_build_needs() {
    ImGui::TextUnformatted("What it needs:");
    ImGui::Indent();
    // Here can_play stands for a chosen ROM, whose path is taken from the settings.
    if (can_play())
        wrapped("Your ROM: " + app_.settings.value("game.rom"));
    else
        ImGui::TextUnformatted("Your ROM: choose it above");
    if (build_.builder_present())
        wrapped("They come with Orvane, in the folder \"builder\" next to the program.");
    else
        ImGui::TextUnformatted("The builder's files were not found");
    // Python found on the computer comes first, else the one that will be fetched, else the reason
    // neither is available.
    if (build_.python())
        ImGui::Text("Python %s on this computer.", build_.python()->version.c_str());
    else if (build_.download())
        wrapped(build_.download()->display_name +
                " is fetched for the build, and removed after it");
    else
        wrapped(build_.python().error() + ". Install Python 3.10 or later, then check again.");
    const std::string& compiler = app_.settings.value("builder.compiler");
    // An empty compiler setting means the platform's default, which is named differently per
    // platform.
    if (compiler.empty())
#ifdef _WIN32
        ImGui::TextUnformatted(
            "The compiler: Zig, about 95 MB, fetched for the build and removed after it.");
#else
        ImGui::TextUnformatted("The compiler: the system's C++ compiler (c++).");
#endif
    else
        ImGui::Text("The compiler: %s, as chosen in Settings, Builder.", compiler.c_str());
    ImGui::Unindent();
    // Checking again is disabled while a build runs.
    ImGui::BeginDisabled(build_.running());
    if (ImGui::Button("Check again")) build_.check();
    ImGui::EndDisabled();
    note_control("Check again");
    tooltip("Look again for what the build needs.");
}

void Launcher::draw_build_section() {
    heading("Build the game");
    wrapped(
        "The builder compiles the game's code from your ROM for this computer, so that the "
        "game runs natively.");
    draw_build_needs();

    ImGui::TextUnformatted("The built game:");
    ImGui::SameLine();
    // Without a user data folder there is no library to describe and no folder to open.
    if (app_.user_data.empty())
        ImGui::TextUnformatted("(no user data folder)");
    else if (built_.state == BuiltGame::State::kReady)
        ImGui::Text("Built, and ready: %s", built_.text.c_str());
    else if (built_.state == BuiltGame::State::kNotUsable)
        wrapped("Built, but it cannot be used: " + built_.text);
    else
        ImGui::TextUnformatted("Not built yet");
    if (!app_.user_data.empty()) {
        ImGui::SameLine();
        if (ImGui::Button("Open the folder"))
            open_folder(build_.places().library.parent_path(), "launcher");
        note_control("Open the folder");
    }

    // The build is offered only when all four conditions hold. Otherwise the button is shown
    // disabled, with a tip saying that something is missing.
    bool ready =
        can_play() && build_.builder_present() && build_.python_usable() && !app_.user_data.empty();
    if (!build_.running()) {
        // Any existing library, usable or not, makes the button a rebuild.
        const char* label =
            built_.state == BuiltGame::State::kMissing ? "Build the game" : "Build it again";
        if (button(label,
                   ready ? "Translate the game's code to C++ and compile it for this computer: "
                           "some minutes."
                         : "What the build needs is not all here yet.",
                   ready))
            start_build();
    } else {
        // The phase and step choose the status text: fetching with or without a known download,
        // "Starting" at step 0, and after that the current step out of the step count.
        if (build_.phase() == BuildRunner::Phase::kFetching && build_.download())
            wrapped(fetch_notice(*build_.download()));
        else if (build_.phase() == BuildRunner::Phase::kFetching)
            ImGui::TextUnformatted("Getting Python for the build");
        else if (build_.step() == 0)
            ImGui::TextUnformatted("Starting");
        else
            ImGui::Text("Step %d of %d: %s", static_cast<int>(build_.step()),
                        static_cast<int>(build_.step_count()), build_.step_name().c_str());
        auto progress = build_.progress();
        // With no progress known, the bar is empty and its overlay is an empty string instead of
        // 0%. A progress of {3, 12} gives 0.25, shown as 25%.
        float fraction =
            progress ? static_cast<float>(progress->first) / static_cast<float>(progress->second)
                     : 0.0f;
        ImGui::ProgressBar(fraction, ImVec2(ImGui::GetContentRegionAvail().x * 0.6f, 0),
                           progress ? nullptr : "");
        note_control("the build's progress");
        ImGui::SameLine();
        auto [minutes, seconds] = minutes_and_seconds(build_.elapsed());
        ImGui::Text("%llu min %02llu s", minutes, seconds);
        ImGui::SameLine();
        // Once Stop has been asked, the button gives way to "Stopping..." until the build ends.
        if (build_.stop_asked()) {
            ImGui::TextUnformatted("Stopping...");
        } else if (button("Stop", "Stop the build. It starts from the beginning the next time.")) {
            build_.stop();
        }
    }
    // An ended build shows its result and where its full output was written.
    if (build_.phase() == BuildRunner::Phase::kEnded) {
        wrapped(build_.result());
        wrapped("Everything the build printed is in " + path_to_utf8(build_.places().build_log()));
    }

    if (build_.phase() != BuildRunner::Phase::kIdle) {
        ImGui::TextUnformatted("Build log");
        tooltip("What the builder does is shown here.");
        // This is taken before drawing, so new output since the last frame scrolls the log to its
        // end.
        bool follow = build_.take_new_output();
        ImGui::BeginChild("build log", ImVec2(0, 0), true, ImGuiWindowFlags_HorizontalScrollbar);
        const auto& lines = build_.lines();
        // The clipper draws only the visible lines, however long the log grows.
        ImGuiListClipper clipper;
        clipper.Begin(static_cast<int>(lines.size()));
        while (clipper.Step())
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                const std::string& line = lines[static_cast<std::size_t>(i)];
                ImGui::TextUnformatted(line.data(), line.data() + line.size());
            }
        if (follow) ImGui::SetScrollHereY(1.0f);
        ImGui::EndChild();
    }
}

void SettingsPages::draw_setting(const SettingDefinition& definition) {
    const std::string& key = definition.key;
    // The label is what is shown; the key after ## keeps each control's ID unique even when labels
    // repeat.
    std::string id = definition.label + "##" + key;
    const std::string& value = app_.settings.value(key);
    // A setting that depends on another is disabled while that other setting is off.
    bool disabled =
        !definition.requires_key.empty() && !app_.settings.is_on(definition.requires_key);
    ImGui::BeginDisabled(disabled);
    switch (definition.type) {
        case SettingType::kOnOff: {
            // Only "on" shows as checked; any other value shows as off.
            bool on = value == "on";
            if (ImGui::Checkbox(id.c_str(), &on)) (void)app_.change_setting(key, on ? "on" : "off");
            break;
        }
        case SettingType::kWholeNumber: {
            long long number = app_.settings.number(key);
            long long low = definition.minimum;
            long long high = definition.maximum;
            ImGui::SetNextItemWidth(200 * scale_);
            // A range of at most 10000 gets a slider; a wider range gets an input field, which
            // does not keep to the bounds, so the value is clamped. With a range of 0 to 100000,
            // typing 200000 stores 100000.
            bool changed =
                high - low <= 10000
                    ? ImGui::SliderScalar(id.c_str(), ImGuiDataType_S64, &number, &low, &high)
                    : ImGui::InputScalar(id.c_str(), ImGuiDataType_S64, &number);
            if (changed) {
                number = std::clamp(number, low, high);
                (void)app_.change_setting(key, std::to_string(number));
            }
            break;
        }
        case SettingType::kChoice: {
            // A value that is not among the choices is shown as it is.
            std::string shown = value;
            for (const SettingChoice& choice : definition.choices)
                if (choice.value == value) shown = choice.label;
            ImGui::SetNextItemWidth(200 * scale_);
            if (ImGui::BeginCombo(id.c_str(), shown.c_str())) {
                for (const SettingChoice& choice : definition.choices)
                    if (ImGui::Selectable(choice.label.c_str(), choice.value == value))
                        (void)app_.change_setting(key, choice.value);
                ImGui::EndCombo();
            }
            break;
        }
        case SettingType::kText: {
            TextField& field = text_fields()[key];
            // While the field is not being edited, the buffer follows the setting each frame;
            // while it is active, the typing is kept.
            if (!field.editing)
                std::snprintf(field.text.data(), field.text.size(), "%s", value.c_str());
            ImGui::SetNextItemWidth(200 * scale_);
            ImGui::InputText(id.c_str(), field.text.data(), field.text.size());
            // Read right after the field, so it holds this frame's state. The change is stored
            // only when editing ends after an actual edit.
            field.editing = ImGui::IsItemActive();
            if (ImGui::IsItemDeactivatedAfterEdit())
                (void)app_.change_setting(key, field.text.data());
            break;
        }
    }
    // The key is noted only when places are being logged, which is in the launcher.
    if (noting_places_) note_control(key);
    tooltip(definition.description.c_str());
    ImGui::EndDisabled();
    if (app_.settings.is_for_run(key))
        ImGui::TextDisabled("For this run, the command line set it to %s.", value.c_str());
    // Each reset button's ID includes its key, so the buttons stay apart.
    if (!app_.settings.is_default(key)) {
        ImGui::SameLine();
        std::string reset = "Back to the default##" + key;
        if (ImGui::SmallButton(reset.c_str())) app_.reset_settings({key});
    }
}

void SettingsPages::draw() {
    ImGui::TextDisabled("Point at a setting to see what it does.");
    // Pages come in the settings' order, and within each page the definitions that belong to it
    // come in their own order. Controls always come last, in their own table.
    for (const std::string& name : app_.settings.pages()) {
        if (!ImGui::CollapsingHeader(name.c_str(), ImGuiTreeNodeFlags_DefaultOpen)) continue;
        for (const SettingDefinition& definition : app_.settings.definitions())
            if (definition.page == name) draw_setting(definition);
    }
    if (ImGui::CollapsingHeader("Controls", ImGuiTreeNodeFlags_DefaultOpen)) draw_controls();
}

void SettingsPages::draw_controls() {
    const std::string keyboard_prefix = "controls.keyboard.";
    const std::string controller_prefix = "controls.controller.";
    const auto& definitions = app_.settings.definitions();
    auto action_label = [&](const std::string& key) {
        const SettingDefinition* definition = app_.settings.find(key);
        std::string label = definition ? definition->label : key;
        // Drops the leading words, so each row of the table names only the action.
        for (const char* lead : {"Key for ", "Controller button for "})
            if (label.starts_with(lead)) return label.substr(std::strlen(lead));
        return label;
    };
    // Another action with the same binding, of the same kind.
    auto also_bound = [&](const std::string& key, const std::string& prefix) -> std::string {
        const std::string& value = app_.settings.value(key);
        // An empty binding never counts as a clash. Otherwise the first other key of the same kind
        // with the same value, compared without case, is named.
        if (value.empty()) return {};
        for (const SettingDefinition& other : definitions)
            if (other.key != key && other.key.starts_with(prefix) &&
                lower_case(app_.settings.value(other.key)) == lower_case(value))
                return action_label(other.key);
        return {};
    };

    if (capture_)
        wrapped("Click a binding, then press the key or controller button for " + capture_->action +
                ". Escape stops waiting.");
    if (ImGui::BeginTable("controls", 3, ImGuiTableFlags_SizingStretchSame)) {
        ImGui::TableSetupColumn("Action");
        ImGui::TableSetupColumn("Keyboard");
        ImGui::TableSetupColumn("Controller");
        ImGui::TableHeadersRow();
        // Rows come from the keyboard bindings, and each row's controller key is the controller
        // prefix with the same action. So an action that has only a controller binding gets no
        // row.
        for (const SettingDefinition& definition : definitions) {
            if (!definition.key.starts_with(keyboard_prefix)) continue;
            std::string action = definition.key.substr(keyboard_prefix.size());
            std::string label = action_label(definition.key);
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(label.c_str());
            for (bool controller : {false, true}) {
                ImGui::TableNextColumn();
                const std::string& prefix = controller ? controller_prefix : keyboard_prefix;
                std::string key = prefix + action;
                const std::string& value = app_.settings.value(key);
                bool waiting = capture_ && capture_->key == key;
                std::string shown =
                    waiting ? (controller ? "Press a controller button..." : "Press a key...")
                            : (value.empty() ? "(none)" : value);
                // The ID stays tied to the key while the shown text changes. A click makes this
                // binding wait, and handle_event takes the next key or button for it.
                if (ImGui::Button((shown + "##" + key).c_str()))
                    capture_ = Capture{key, controller, label};
                std::string other = also_bound(key, prefix);
                if (!other.empty()) {
                    ImGui::SameLine();
                    ImGui::TextColored(ImVec4(1, 0.7f, 0.2f, 1), "also bound to %s", other.c_str());
                }
            }
        }
        ImGui::EndTable();
    }
    // Resets every setting under controls., keyboard and controller alike, and stops any binding
    // that is waiting.
    if (ImGui::Button("Reset to defaults")) {
        std::vector<std::string> keys;
        for (const SettingDefinition& definition : definitions)
            if (definition.key.starts_with("controls.")) keys.push_back(definition.key);
        app_.reset_settings(keys);
        capture_.reset();
    }
}

void Launcher::draw_updates_page() {
    ImGui::Text("This version: %s", ORVANE_VERSION);
    wrapped(update_.state_text());
    if (update_.state() == UpdateCheck::State::kAnswered &&
        update_.answer().kind == UpdateAnswer::Kind::kNewer) {
        if (button("Open its page",
                   "Open the release's page on GitHub, with its notes and its downloads."))
            open_address(update_.answer().page, "update", "cannot open the browser: ");
    }
    // Check now is disabled while a check is already asking.
    if (button("Check now", "Ask GitHub now whether a newer version is out.",
               update_.state() != UpdateCheck::State::kAsking))
        update_.start();
    ImGui::SameLine();
    if (button("All releases", "Open the list of Orvane's releases on GitHub."))
        open_address(releases_page_address(), "update", "cannot open the browser: ");
    // The update check's own setting is drawn here when it is defined.
    if (const SettingDefinition* definition = app_.settings.find("updates.check"))
        settings_pages_.draw_setting(*definition);
    ImGui::Spacing();
    wrapped(
        "An update is not installed for you: download it from the release's page. Your "
        "settings and saves stay where they are; the game is built again from your ROM for "
        "the new version.");
}

void Launcher::draw_log_page() {
    if (button("Open the log folder",
               "Open the folder the logs are in. The newest log is this run's.",
               !app_.user_data.empty()))
        open_folder(app_.user_data / "logs", "launcher");
    ImGui::SameLine();
    if (button("Report a problem",
               "Open the form for a problem report on GitHub, filled in with this computer and "
               "version, and the log folder. Attach the log; never the ROM, saves or other game "
               "files."))
        report_problem();
    wrapped("Each run writes a log of what happened; attach it when you report a problem.");
    std::filesystem::path log = log_path();
    // An empty log path means this run writes no log file.
    if (log.empty())
        ImGui::TextUnformatted("This run has no log file.");
    else
        wrapped("This run's log: " + path_to_utf8(log));
}

void Launcher::draw_debug_page() {
    std::filesystem::path beside;
    // When the program's path is unknown, beside stays empty, and the files are looked for by
    // their bare names in the current folder.
    if (auto program = platform::program_path()) beside = program->parent_path();
    wrapped(
        "The frame log writes what each frame of the game costs, part by part, a line a "
        "frame; at its end, the average and the 95th percentile of each part. It starts with "
        "the game, the next time the game starts.");
    // The frame log's settings come first. The loop below skips them and the performance report's
    // setting, so none is drawn twice.
    for (const char* key : {"debug.frame_log", "debug.frame_log_sync"})
        if (const SettingDefinition* definition = app_.settings.find(key))
            settings_pages_.draw_setting(*definition);
    std::error_code ignored;
    std::filesystem::path frame_log = beside / "orvane-frames.csv";
    if (std::filesystem::exists(frame_log, ignored))
        wrapped("The frame log: " + path_to_utf8(frame_log));
    else
        ImGui::TextUnformatted("There is none yet.");
    if (button("Open the frame log's folder",
               "Open the folder the frame log is in, next to the program. Send orvane-frames.csv "
               "with a report on how the game runs."))
        open_folder(beside, "launcher");
    ImGui::Separator();
    if (const SettingDefinition* definition = app_.settings.find("debug.perf_report"))
        settings_pages_.draw_setting(*definition);
    std::filesystem::path report = beside / "orvane-performance.json";
    wrapped("The performance report: " + (std::filesystem::exists(report, ignored)
                                              ? path_to_utf8(report)
                                              : std::string("There is none yet.")));
    wrapped(
        "It is written when the game ends, and holds no ROM data, pictures, game text, names "
        "or paths.");
    ImGui::Separator();
    // The remaining debug settings, the ones that belong to no page.
    for (const SettingDefinition& definition : app_.settings.definitions())
        if (definition.page.empty() && definition.key.starts_with("debug.") &&
            definition.key != "debug.frame_log" && definition.key != "debug.frame_log_sync" &&
            definition.key != "debug.perf_report")
            settings_pages_.draw_setting(definition);
    if (button("Open the log folder",
               "Open the folder the run logs are in. The newest log is this run's.",
               !app_.user_data.empty()))
        open_folder(app_.user_data / "logs", "launcher");
}

void Launcher::draw_status_line() {
    ImGui::Separator();
    bool newer = update_.state() == UpdateCheck::State::kAnswered &&
                 update_.answer().kind == UpdateAnswer::Kind::kNewer;
    std::string hint;
    // A running build takes precedence, then a newer release, and otherwise a hint that changes
    // every 8 seconds. At 20 seconds, 20 / 8 = 2 picks the third hint.
    if (build_.running()) {
        hint = "The game is being built from your ROM. This takes some minutes.";
    } else if (newer) {
        hint = "Orvane " + update_.answer().tag + " is out: click here.";
    } else {
        static const char* const kHints[] = {
            "Settings, the build and the log: the gear, or Escape.",
            "The game is built from your ROM, and its code then runs natively.",
            "Attach the log when you report a problem.",
        };
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::steady_clock::now() - started_)
                           .count();
        hint = kHints[(seconds / 8) % 3];
    }
    ImGui::TextDisabled("%s", hint.c_str());
    // The line acts as a link to the updates page only when it names a newer release.
    if (newer && ImGui::IsItemClicked()) page_ = Page::kUpdates;
}

}  // namespace orvane::app
