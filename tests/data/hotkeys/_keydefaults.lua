-- Key bindings written by the game. Édition 2
--------------------------------------------------
-- System Commands
--------------------------------------------------
bindings =
{
	escape_menu = "Escape",
	quick_save = "F5",   -- keeps its comment
	-- (do not edit below)
	-- Plain old letters --
	letter_a = "A",
	-- Common Commands
	attack = "A",
	move = "M",  
	retreat = "Control+R",
	strange line without equals
	1badname = "B",
	unquoted = X,
	grid_keys =
	{
		AB_key_1 = "Q",
		AB_key_2 = "W",
	},
	after_grid = "G",
	-- Space Marine Commands
	sm_drop_pod = "D",
	-- SP specific abilities
	sp_heal = "H",
	-- Buildings
	build_hq = "K",
	attack = "A",
}
