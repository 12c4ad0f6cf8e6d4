Settings =
{
	{
		setting = "fullscreen",
		value = 1,
	},
	{
		setting = "gridkeys",
		value    =   0 ,	-- chosen in game
	},
	{
		setting = "volume",
		value = 0.75,
	},
	unknown_thing = { 1, 2 },
}
