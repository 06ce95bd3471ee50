// The music engine's pools of 16-slot blocks.
