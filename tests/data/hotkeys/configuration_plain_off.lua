Settings =
{
	{
		setting = "fullscreen",
		value = 1,
	},
	-- a comment the game wrote
	 
	{
		setting = "gridkeys",
		value = 0,
	},
}
-- trailing text after the table
