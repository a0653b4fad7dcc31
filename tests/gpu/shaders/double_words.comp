#version 450
// Doubles each word of a buffer and adds the push constant: the device's own test.
layout(local_size_x = 64) in;
layout(std430, binding = 0) readonly buffer In { uint words_in[]; };
layout(std430, binding = 1) writeonly buffer Out { uint words_out[]; };
layout(push_constant) uniform Push { uint count; uint add; };

void main() {
    uint i = gl_GlobalInvocationID.x;
    if (i < count) words_out[i] = words_in[i] * 2u + add;
}
