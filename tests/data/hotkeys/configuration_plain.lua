Settings =
{
	{
		setting = "fullscreen",
		value = 1,
	},
	-- a comment the game wrote
}
-- trailing text after the table
