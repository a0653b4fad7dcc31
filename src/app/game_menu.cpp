/*
 * The in-game pause menu, drawn with Dear ImGui over the game. handle_event routes SDL events to
 * the settings pages, Escape handling or ImGui. draw renders either the main page or the settings
 * page. Button presses only record a choice, which the caller collects once through take_choice.
 * rebuild_interface_font scales the interface font to the window's display DPI.
 */
#include "app/game_menu.h"

#include <SDL.h>
#include <backends/imgui_impl_sdl.h>
#include <backends/imgui_impl_sdlrenderer.h>
#include <imgui.h>

#include "app/app.h"
#include "app/log.h"

namespace orvane::app {

// Any failure to read the DPI falls back to 96, giving 18 pixels; a 144-DPI display gives 27.
void rebuild_interface_font(SDL_Window* window) {
    float dpi = 0;
    int display = SDL_GetWindowDisplayIndex(window);
    if (display < 0 || SDL_GetDisplayDPI(display, nullptr, &dpi, nullptr) != 0 || dpi <= 0)
        dpi = 96;
    ImGuiIO& io = ImGui::GetIO();
    // The atlas is cleared and the renderer's font texture destroyed and recreated, so the texture
    // matches the new font.
    io.Fonts->Clear();
    ImFontConfig config;
    config.SizePixels = 18.0f * dpi / 96.0f;
    io.Fonts->AddFontDefault(&config);
    ImGui_ImplSDLRenderer_DestroyFontsTexture();
    ImGui_ImplSDLRenderer_CreateFontsTexture();
    log_printf(LogLevel::kDebug, "window", "the interface's font is %.0f pixels high",
               config.SizePixels);
}

// Reopening always starts on the main page with no pending choice.
void GameMenu::open() {
    settings_page_ = false;
    choice_ = Choice::kNone;
}

bool GameMenu::wants_keyboard() const {
    return ImGui::GetIO().WantCaptureKeyboard;
}

bool GameMenu::handle_event(const SDL_Event& event) {
    // The settings pages see events first and may consume them.
    if (settings_page_ && pages_.handle_event(event)) return true;
    // A non-repeat Escape leaves the settings page, or on the main page chooses Continue; it is
    // consumed and never passed to ImGui.
    if (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_ESCAPE && !event.key.repeat) {
        if (settings_page_)
            settings_page_ = false;
        else
            choice_ = Choice::kContinue;
        return true;
    }
    ImGui_ImplSDL2_ProcessEvent(&event);
    return false;
}

std::vector<GameMenu::MainButton> GameMenu::main_buttons() const {
    std::vector<MainButton> buttons = {MainButton::kContinue, MainButton::kSettings,
                                       MainButton::kReport};
    // A game started from the command line has no launcher to go back to.
    if (from_launcher_) buttons.push_back(MainButton::kLauncher);
    buttons.push_back(MainButton::kQuit);
    return buttons;
}

// Returning and resetting means each choice is acted on once.
GameMenu::Choice GameMenu::take_choice() {
    Choice choice = choice_;
    choice_ = Choice::kNone;
    return choice;
}

void GameMenu::draw() {
    if (settings_page_)
        draw_settings_page();
    else
        draw_main_page();
}

void GameMenu::draw_main_page() {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // Dims the whole viewport behind the menu with translucent black.
    ImGui::GetBackgroundDrawList()->AddRectFilled(
        viewport->Pos,
        ImVec2(viewport->Pos.x + viewport->Size.x, viewport->Pos.y + viewport->Size.y),
        IM_COL32(0, 0, 0, 0x96));
    const float width = 18 * ImGui::GetFontSize();
    // Pivot 0.5, 0.5 centres the window on the viewport; its width is 18 font heights.
    ImGui::SetNextWindowPos(
        ImVec2(viewport->Pos.x + viewport->Size.x / 2, viewport->Pos.y + viewport->Size.y / 2),
        ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(width, 0));
    ImGui::Begin("Paused", nullptr,
                 ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                     ImGuiWindowFlags_AlwaysAutoResize);
    const ImVec2 full(-1, 0);
    // Gives the window keyboard focus when it first appears so keys navigate it.
    if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
    for (const MainButton button : main_buttons()) {
        switch (button) {
            case MainButton::kContinue:
                if (ImGui::Button("Continue", full)) choice_ = Choice::kContinue;
                break;
            case MainButton::kSettings:
                // The settings page replaces this one from the next draw.
                if (ImGui::Button("Settings", full)) settings_page_ = true;
                break;
            case MainButton::kReport:
                if (ImGui::Button("Report a problem", full))
                    report_problem(app_, game_code_, built_game_);
                if (ImGui::IsItemHovered())
                    ImGui::SetTooltip(
                        "Opens the form for a problem report on GitHub, and the log "
                        "folder.\nAttach "
                        "the log; never the ROM, saves or other game files.");
                break;
            case MainButton::kLauncher:
                if (ImGui::Button("Back to the launcher", full)) {
                    log_info("game", "back to the launcher");
                    choice_ = Choice::kLauncher;
                }
                break;
            case MainButton::kQuit:
                if (ImGui::Button("Quit", full)) {
                    log_info("game", "quit from the menu");
                    choice_ = Choice::kQuit;
                }
                break;
        }
    }
    ImGui::End();
}

void GameMenu::draw_settings_page() {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // A 5% margin on each side leaves the window 90% of the viewport.
    ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x + viewport->Size.x * 0.05f,
                                   viewport->Pos.y + viewport->Size.y * 0.05f));
    ImGui::SetNextWindowSize(ImVec2(viewport->Size.x * 0.9f, viewport->Size.y * 0.9f));
    ImGui::Begin("Settings", nullptr,
                 ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse);
    if (ImGui::Button("Back")) settings_page_ = false;
    ImGui::SameLine();
    // pages_ draws the settings themselves under this header row.
    ImGui::TextDisabled("Changes take effect at once and are kept.");
    pages_.draw();
    ImGui::End();
}

}  // namespace orvane::app
