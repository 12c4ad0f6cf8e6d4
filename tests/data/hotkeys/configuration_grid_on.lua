Settings =
{
	{
		setting = "fullscreen",
		value = 1,
	},
	{
		setting = "gridkeys", -- chosen in game
		value    =   1 ,
	},
	{
		setting = "volume",
		value = 0.75,
	},
	unknown_thing = { 1, 2 },
}
