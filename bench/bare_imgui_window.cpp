// The baseline for the start bench: a bare Dear ImGui window on GLFW and
// OpenGL 2, as the GLFW + OpenGL2 example of the imgui package draws it,
// built from the same imgui the program uses. Only the X11 class is set, so
// the bench finds the window.

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl2.h>
#include <imgui.h>

#include <cstdio>

// Opens one window and redraws it until it is closed. Setup goes from GLFW to the window's OpenGL
// context, then to ImGui and its two backends; teardown takes the reverse way. The exit code is 1
// when GLFW or the window does not start.
int main() {
  // Set ahead of glfwInit, which GLFW allows, so that a failing init is printed too.
  glfwSetErrorCallback(
      [](int error, const char* description) { std::fprintf(stderr, "GLFW %d: %s\n", error, description); });
  if (!glfwInit()) return 1;
  // Hints act on windows created after them, so both come before glfwCreateWindow.
  glfwWindowHintString(GLFW_X11_CLASS_NAME, "bare-imgui-window");
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, "bare-imgui-window");
  GLFWwindow* window = glfwCreateWindow(1280, 720, "Dear ImGui GLFW+OpenGL2 example", nullptr, nullptr);
  if (!window) return 1;
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGui::StyleColorsDark();
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  ImGui_ImplOpenGL2_Init();

  bool show_demo_window = true;
  bool show_another_window = false;
  ImVec4 clear = ImVec4(0.45f, 0.55f, 0.60f, 1.00f);
  float f = 0.0f;
  int counter = 0;
  while (!glfwWindowShouldClose(window)) {
    glfwPollEvents();
    // Both backends go before ImGui::NewFrame, which needs the window size and frame time that the
    // GLFW one fills in.
    ImGui_ImplOpenGL2_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    if (show_demo_window) ImGui::ShowDemoWindow(&show_demo_window);
    ImGui::Begin("Hello, world!");
    ImGui::Text("This is some useful text.");
    ImGui::Checkbox("Demo Window", &show_demo_window);
    ImGui::Checkbox("Another Window", &show_another_window);
    ImGui::SliderFloat("float", &f, 0.0f, 1.0f);
    // ColorEdit3 edits three floats in a row from this address, x, y and z; w keeps its 1.
    ImGui::ColorEdit3("clear color", &clear.x);
    if (ImGui::Button("Button")) counter++;
    ImGui::SameLine();
    ImGui::Text("counter = %d", counter);
    ImGui::Text("Application average %.3f ms/frame (%.1f FPS)", 1000.0f / ImGui::GetIO().Framerate,
                ImGui::GetIO().Framerate);
    ImGui::End();
    if (show_another_window) {
      ImGui::Begin("Another Window", &show_another_window);
      ImGui::Text("Hello from another window!");
      if (ImGui::Button("Close Me")) show_another_window = false;
      ImGui::End();
    }
    ImGui::Render();
    int w = 0, h = 0;
    // Asked again each frame to follow a resize, and in pixels, which on a scaled display can
    // differ from the window's size.
    glfwGetFramebufferSize(window, &w, &h);
    glViewport(0, 0, w, h);
    glClearColor(clear.x * clear.w, clear.y * clear.w, clear.z * clear.w, clear.w);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL2_RenderDrawData(ImGui::GetDrawData());
    glfwMakeContextCurrent(window);
    glfwSwapBuffers(window);
  }
  // The backends let go of their resources while the ImGui context and the OpenGL context still
  // exist.
  ImGui_ImplOpenGL2_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  glfwDestroyWindow(window);
  glfwTerminate();
  return 0;
}
