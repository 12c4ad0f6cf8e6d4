attack = "B",
move = "M",
