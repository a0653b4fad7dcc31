#version 450
// One triangle covering the target; v_place runs from 0 to 1 across it.

layout(location = 0) out vec2 v_place;

void main() {
    const vec2 corner = vec2(float((gl_VertexIndex << 1) & 2), float(gl_VertexIndex & 2));
    v_place = corner;
    gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
