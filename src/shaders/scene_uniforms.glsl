// The uniform block of the scene shaders (app/gpu/gpu_scene.h, SceneUniforms).
layout(std140, set = 0, binding = 0) uniform Scene {
    vec4 u_across;         // target width, height, scale, target columns left of DS column 0
    vec4 u_clear_colour;   // 6-bit channels / 63
    vec4 u_clear;          // clear depth, alpha-test threshold, fog offset, fog step
    uvec4 u_options;       // DISP3DCNT, edge marking, clear polygon ID, W-buffering
    vec4 u_fog_colour;
    vec4 u_toon[32];
    vec4 u_edge[8];
    vec4 u_fog_table[8];
};
